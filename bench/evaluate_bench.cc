// Evaluating 1,000 assets with one command condition each (`true`), next to the floor of spawning
// and reaping the same 1,000 children directly (posix_spawn + waitpid, one after another) with the
// same environment: the one build_subprocess_env gives a condition without `env`. Evaluations run
// two ways: one after another on this thread, the like-for-like comparison with the floor, and as
// evaluate_all runs them, one task per asset on the runtime's pool for blocking calls. Prints
// both ratios; the goal is at most 1.5 times the floor.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/process/exec_arrays.h"
#include "platform/process/program_lookup.h"
#include "platform/task/runtime.h"
#include "runtime/evaluate/evaluate_asset.h"
#include "runtime/subprocess/subprocess_env.h"

namespace {

namespace process = vesk::platform::process;
namespace evaluate = vesk::runtime::evaluate;
namespace kind = vesk::runtime::kind;
using vesk::runtime::compile::ResolvedOnDriftEntry;
using vesk::runtime::duration::Duration;

constexpr int assets_per_iteration = 1000;

struct Asset {
  std::string name;
  std::vector<ResolvedOnDriftEntry> on_drift;
};

std::vector<Asset> make_assets() {
  std::vector<Asset> assets;
  for (int i = 0; i < assets_per_iteration; ++i) {
    ResolvedOnDriftEntry entry;
    entry.conditions = {
        kind::DesiredCondition{kind::CommandCondition{.name = "ok", .run = {"true"}}}};
    entry.conditions_ref = "checks";
    entry.sync.run.args = {"true"};
    entry.sync_ref_name = "fix";
    assets.push_back(Asset{"asset_" + std::to_string(i), {std::move(entry)}});
  }
  return assets;
}

std::unique_ptr<vesk::platform::task::Runtime> make_runtime() {
  auto runtime = vesk::platform::task::Runtime::build();
  return runtime ? std::move(*runtime) : nullptr;
}

bool evaluated_ready(const std::expected<evaluate::AssetEvalResult, evaluate::EvaluateError>& r) {
  return r && r->ready && r->conditions.size() == 1;
}

void floor_spawn_and_reap(benchmark::State& state) {
  auto environment = vesk::runtime::subprocess::build_subprocess_env(nullptr, {});
  if (!environment) {
    state.SkipWithError("cannot build the environment");
    return;
  }
  const std::string search_path =
      environment->contains("PATH") ? environment->at("PATH") : process::default_search_path;
  auto path = process::find_program("true", search_path, {});
  auto argv = process::build_argv("true", {});
  auto envp = process::build_envp(process::Environment(environment->begin(), environment->end()));
  if (!path || !argv || !envp) {
    state.SkipWithError("cannot prepare the floor");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < assets_per_iteration; ++i) {
      pid_t pid;
      int status;
      if (posix_spawn(&pid, path->c_str(), nullptr, nullptr, argv->data(), envp->data()) != 0 ||
          waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError("spawn failed");
        return;
      }
    }
  }
}

void evaluate_one_after_another(benchmark::State& state) {
  const std::vector<Asset> assets = make_assets();
  auto runtime = make_runtime();
  if (!runtime) {
    state.SkipWithError("cannot build the runtime");
    return;
  }
  const Duration limit = Duration::from_secs(3600);
  for (auto _ : state) {
    for (const Asset& asset : assets) {
      auto result =
          evaluate::evaluate_asset(*runtime, asset.name, asset.on_drift, nullptr, limit, nullptr);
      if (!evaluated_ready(result)) {
        state.SkipWithError("evaluation failed");
        return;
      }
    }
  }
}

void evaluate_one_task_per_asset(benchmark::State& state) {
  const std::vector<Asset> assets = make_assets();
  auto runtime = make_runtime();
  if (!runtime) {
    state.SkipWithError("cannot build the runtime");
    return;
  }
  const Duration limit = Duration::from_secs(3600);
  vesk::platform::task::Runtime* pool = runtime.get();
  for (auto _ : state) {
    using Outcome = std::expected<evaluate::AssetEvalResult, evaluate::EvaluateError>;
    std::vector<vesk::platform::task::TaskHandle<Outcome>> tasks;
    tasks.reserve(assets.size());
    for (const Asset& asset : assets) {
      // Each task owns its copy of the asset, as evaluate_all's tasks do.
      tasks.push_back(runtime->spawn_blocking([pool, asset, limit]() {
        return evaluate::evaluate_asset(*pool, asset.name, asset.on_drift, nullptr, limit, nullptr);
      }));
    }
    for (auto& task : tasks) {
      auto outcome = task.wait();
      if (!outcome || !evaluated_ready(*outcome)) {
        state.SkipWithError("evaluation failed");
        return;
      }
    }
  }
}

}  // namespace

BENCHMARK(floor_spawn_and_reap)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(evaluate_one_after_another)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(evaluate_one_task_per_asset)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vesk::bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double floor = reporter.fastest("floor_spawn_and_reap");
  const double sequential = reporter.fastest("evaluate_one_after_another");
  const double pooled = reporter.fastest("evaluate_one_task_per_asset");
  std::printf(
      "%d assets: floor %.1f ms; evaluated one after another %.1f ms, ratio %.2f; one task per "
      "asset on the blocking pool %.1f ms, ratio %.2f (goal: at most 1.5)\n",
      assets_per_iteration, floor * 1e3, sequential * 1e3, sequential / floor, pooled * 1e3,
      pooled / floor);
  benchmark::Shutdown();
  return 0;
}
