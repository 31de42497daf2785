// One serve controller with 10,000 assets, each due every second, whose evaluation tasks end at
// once (ready, no conditions): the controller's own loop, timers, task sets and completion rules
// under a steady load of 10,000 evaluations a second, with the local stores on disk. Runs the
// controller for a while on the real clock, then stops it as serve does, and prints per second
// the evaluations finished, the CPU used by the whole process and its thread count.
//
// Goals: it keeps up (about 10,000 evaluations in every second, so no queue grows), under half a
// core, and the threads stay within the runtime's bound (workers plus the blocking pool's 512).
#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/task/runtime.h"
#include "platform/task/watch.h"
#include "runtime/duration/duration.h"
#include "runtime/serve/controller/run_controller.h"
#include "runtime/storage/local/local_readiness_store.h"
#include "runtime/storage/local/local_suspended_store.h"
#include "runtime/storage/lock/local_sync_lock.h"

namespace {

namespace serve = vesk::runtime::serve;
namespace state = vesk::runtime::serve::state;
namespace task = vesk::platform::task;
namespace local = vesk::runtime::storage::local;
namespace lock = vesk::runtime::storage::lock;
using Clock = std::chrono::steady_clock;

constexpr int assets = 10'000;

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  vesk::bench::ScratchDir dir("serve-controller-bench");
  auto runtime = task::Runtime::build();
  if (!runtime) return 1;

  serve::ControllerInput input;
  const auto interval = vesk::runtime::duration::Duration::from_secs(1);
  for (int i = 0; i < assets; ++i) {
    input.assets.push_back(state::AssetEntry{.name = fmt::format("asset_{:05}", i),
                                             .compiled = nullptr,
                                             .interval = interval,
                                             .auto_sync = true,
                                             .has_on_drift = false});
  }
  std::atomic<std::uint64_t> evaluations{0};
  auto [shutdown, receiver] = task::watch_channel(false);
  serve::controller::ControllerRun run{
      .input = std::move(input),
      .stores = {std::make_shared<lock::LocalSyncLock>(dir.path() / "locks"),
                 std::make_shared<local::LocalSuspendedStore>(dir.path() / "suspended"),
                 std::make_shared<local::LocalReadinessStore>(dir.path() / "readiness")},
      .shutdown = std::move(receiver),
      .tasks = {.runtime = runtime->get()},
      .spawn_evaluate =
          [&evaluations](task::TaskSet<state::EvaluateCompletion>& tasks,
                         const serve::reconciler::TaskContext& context,
                         serve::reconciler::EvaluateTaskInputs inputs) {
            tasks.spawn(*context.runtime, [&evaluations, asset = std::move(inputs.asset)] {
              evaluations.fetch_add(1, std::memory_order_relaxed);
              vesk::runtime::evaluate::AssetEvalResult result{.asset_name = asset};
              return state::EvaluateCompletion{asset, state::EvaluateOutcome{std::move(result)}};
            });
          },
  };
  auto controller =
      (*runtime)->spawn_blocking([run = std::move(run)](std::stop_token stop) mutable {
        return serve::controller::run_controller(std::move(run), std::move(stop));
      });

  // The first second evaluates every asset at start; the steady state follows.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("second  evaluations  cpu (cores)  threads\n");
  double total_cpu = 0;
  std::uint64_t total = 0;
  int max_threads = 0;
  for (int s = 1; s <= seconds; ++s) {
    const auto wall0 = Clock::now();
    const double cpu0 = cpu_seconds();
    const std::uint64_t count0 = evaluations.load();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = (cpu_seconds() - cpu0) / wall;
    const std::uint64_t count = evaluations.load() - count0;
    const int threads = thread_count();
    total_cpu += cpu;
    total += count;
    max_threads = std::max(max_threads, threads);
    std::printf("%6d  %11llu  %11.3f  %7d\n", s, static_cast<unsigned long long>(count), cpu,
                threads);
  }
  shutdown.send(true);
  auto ended = controller.wait();
  const double mean_cpu = total_cpu / seconds;
  const double per_second = static_cast<double>(total) / seconds;
  std::printf(
      "\nmean: %.0f evaluations a second (goal %d: keeps up), %.3f cores (goal < 0.5), at most %d "
      "threads (bound %zu)\n",
      per_second, assets, mean_cpu, max_threads,
      static_cast<std::size_t>(512 + std::thread::hardware_concurrency()));
  return ended && *ended ? 0 : 1;
}
