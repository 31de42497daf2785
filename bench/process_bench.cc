// Spawning and reaping 1,000 `true` children with an exact environment: through the process layer,
// next to a floor of bare posix_spawn + waitpid with the same environment and the same program.
// Prints the ratio of the two; whole evaluations of command conditions must stay within 1.5 times
// the floor, so the layer's own share should stay well below that.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/process/exec_arrays.h"
#include "platform/process/program_lookup.h"
#include "platform/process/spawn.h"

namespace {

namespace process = vesk::platform::process;

constexpr int children_per_iteration = 1000;

// The kind of environment a command condition gets: the host's allow-listed variables.
process::Environment condition_environment() {
  process::Environment environment;
  for (const char* name :
       {"PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TZ", "TMPDIR"}) {
    if (const char* value = std::getenv(name)) environment.emplace_back(name, value);
  }
  environment.emplace_back("VESK_BENCH", "1");
  return environment;
}

void bare_posix_spawn(benchmark::State& state) {
  const process::Environment environment = condition_environment();
  auto path = process::find_program("true", std::getenv("PATH"), {});
  auto argv = process::build_argv("true", {});
  auto envp = process::build_envp(environment);
  if (!path || !argv || !envp) {
    state.SkipWithError("cannot prepare the floor");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < children_per_iteration; ++i) {
      pid_t pid;
      int status;
      if (posix_spawn(&pid, path->c_str(), nullptr, nullptr, argv->data(), envp->data()) != 0 ||
          waitpid(pid, &status, 0) != pid) {
        state.SkipWithError("spawn failed");
        return;
      }
    }
  }
}

void process_layer(benchmark::State& state) {
  const process::SpawnOptions options{.program = "true",
                                      .environment = condition_environment(),
                                      .stdin_mode = process::Input::inherit,
                                      .stdout_mode = process::Output::inherit,
                                      .stderr_mode = process::Output::inherit};
  for (auto _ : state) {
    for (int i = 0; i < children_per_iteration; ++i) {
      auto child = process::spawn(options, process::OnDrop::keep_running);
      if (!child) {
        state.SkipWithError("spawn failed");
        return;
      }
      auto done = child->wait();
      if (!done || !*done || !(*done)->status.success()) {
        state.SkipWithError("wait failed");
        return;
      }
    }
  }
}

}  // namespace

BENCHMARK(bare_posix_spawn)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(process_layer)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vesk::bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double floor = reporter.fastest("bare_posix_spawn");
  const double layer = reporter.fastest("process_layer");
  std::printf(
      "%d children: floor %.1f ms, process layer %.1f ms, ratio %.2f (whole evaluations: at most "
      "1.5)\n",
      children_per_iteration, floor * 1e3, layer * 1e3, layer / floor);
  benchmark::Shutdown();
  return 0;
}
