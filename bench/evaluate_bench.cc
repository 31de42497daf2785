// The evaluate command on a compiled target of 1,000 assets with one command condition each
// (`true`), every result written to the evaluation cache, next to the floor of spawning and
// reaping the same 1,000 children directly (posix_spawn + waitpid) with the same environment, as
// many at once as the command runs evaluations at once. Prints the ratio; the goal is at most 1.3
// times the floor. A second floor runs the children one after another, for scale.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "bench_support.h"
#include "interface/evaluate/evaluate_all.h"
#include "platform/process/exec_arrays.h"
#include "platform/process/program_lookup.h"
#include "platform/task/runtime.h"
#include "runtime/compile/compile.h"
#include "runtime/evaluate/evaluate_selection.h"
#include "runtime/subprocess/subprocess_env.h"

namespace {

namespace fs = std::filesystem;
namespace process = vesk::platform::process;

constexpr int assets = 1000;
// As many evaluations as the evaluate command runs at once.
const int at_once =
    static_cast<int>(std::min<std::size_t>(vesk::runtime::evaluate::default_max_running, assets));

// A compiled target of `assets` assets, each with one Command condition running `true`, and a
// cache directory; removed at exit.
class Target {
 public:
  Target() : dir_("vesk-evaluate-bench") {
    const fs::path resources = dir_.path() / "resources";
    fs::create_directories(resources);
    std::string text =
        "apiVersion: vesk.dev/v1alpha1\nkind: Conditions\nmetadata:\n  name: checks\nspec:\n"
        "  - type: Command\n    name: ok\n    run: ['true']\n"
        "---\napiVersion: vesk.dev/v1alpha1\nkind: Sync\nmetadata:\n  name: fix\nspec:\n"
        "  run:\n    type: Command\n    args: ['true']\n";
    for (int i = 0; i < assets; ++i) {
      text += fmt::format(
          "---\napiVersion: vesk.dev/v1alpha1\nkind: Asset\nmetadata:\n  name: asset_{:04}\n"
          "spec:\n  onDrift:\n    - conditions: checks\n      sync: fix\n",
          i);
    }
    std::ofstream(resources / "assets.yaml") << text;
    auto output = vesk::runtime::compile::compile(resources, target());
    if (!output) {
      std::fprintf(stderr, "compile failed: %s\n", output.error().to_string().c_str());
      std::abort();
    }
  }
  fs::path target() const { return dir_.path() / "target"; }
  fs::path cache() const { return dir_.path() / "cache"; }

 private:
  vesk::bench::ScratchDir dir_;
};

const Target& target() {
  static const Target instance;
  return instance;
}

vesk::platform::task::Runtime& runtime() {
  static const auto instance = vesk::platform::task::Runtime::build();
  if (!instance) std::abort();
  return **instance;
}

// Spawns `true` `count` times, keeping up to `parallel` children running; false on a failure.
bool spawn_and_reap(int count, int parallel) {
  static const auto environment = vesk::runtime::subprocess::build_subprocess_env(nullptr, {});
  if (!environment) return false;
  const std::string search_path =
      environment->contains("PATH") ? environment->at("PATH") : process::default_search_path;
  auto path = process::find_program("true", search_path, {});
  auto argv = process::build_argv("true", {});
  auto envp = process::build_envp(process::Environment(environment->begin(), environment->end()));
  if (!path || !argv || !envp) return false;
  int started = 0;
  int running = 0;
  while (started < count || running > 0) {
    while (started < count && running < parallel) {
      pid_t pid;
      if (posix_spawn(&pid, path->c_str(), nullptr, nullptr, argv->data(), envp->data()) != 0) {
        return false;
      }
      ++started;
      ++running;
    }
    int status;
    if (::waitpid(-1, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return false;
    }
    --running;
  }
  return true;
}

void floor_at_once(benchmark::State& state) {
  for (auto _ : state) {
    if (!spawn_and_reap(assets, at_once)) state.SkipWithError("spawn failed");
  }
}

void floor_one_after_another(benchmark::State& state) {
  for (auto _ : state) {
    if (!spawn_and_reap(assets, 1)) state.SkipWithError("spawn failed");
  }
}

void evaluate_all(benchmark::State& state) {
  vesk::interface::evaluate::EvaluateAllRequest request;
  request.target_dir = target().target();
  request.cache_dir = target().cache();
  for (auto _ : state) {
    auto answer = vesk::interface::evaluate::evaluate_all(runtime(), request);
    if (!answer) {
      state.SkipWithError(answer.error().to_string().c_str());
      return;
    }
    const auto& results = std::get<std::vector<vesk::runtime::evaluate::AssetEvalResult>>(*answer);
    if (results.size() != assets || !results.front().ready) {
      state.SkipWithError("unexpected results");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  target();  // compiled before any timing starts
  runtime();
  for (const auto& [name, function] :
       {std::pair{"floor_at_once", &floor_at_once}, std::pair{"evaluate_all", &evaluate_all},
        std::pair{"floor_one_after_another", &floor_one_after_another}}) {
    benchmark::RegisterBenchmark(name, function)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(7)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
  }
  vesk::bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double floor = reporter.fastest("floor_at_once");
  const double evaluated = reporter.fastest("evaluate_all");
  const double serial = reporter.fastest("floor_one_after_another");
  std::printf(
      "%d assets, %d at once: floor %.1f ms (one after another %.1f ms); evaluate_all %.1f ms, "
      "ratio %.2f (goal: at most 1.3)\n",
      assets, at_once, floor * 1e3, serial * 1e3, evaluated * 1e3, evaluated / floor);
  std::printf("  CPU of all threads: floor %.1f ms, evaluate_all %.1f ms\n",
              reporter.fastest_cpu("floor_at_once") * 1e3,
              reporter.fastest_cpu("evaluate_all") * 1e3);
  benchmark::Shutdown();
  return 0;
}
