#include "platform/task/runtime.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/task/timer.h"
#include "support/address_space.h"

namespace vesk::platform::task {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<Runtime> make_runtime(RuntimeOptions options = {}) {
  auto runtime = Runtime::build(options);
  EXPECT_TRUE(runtime) << runtime.error().to_string();
  return std::move(*runtime);
}

std::string outcome_text(const std::expected<int, JoinError>& outcome) {
  return outcome ? std::to_string(*outcome) : outcome.error().to_string();
}

TEST(Runtime, TasksReturnValuesOrTheirFailure) {
  auto runtime = make_runtime();
  auto value = runtime->spawn([] { return 42; });
  auto blocking = runtime->spawn_blocking([](std::stop_token) { return 7; });
  auto thrown = runtime->spawn([]() -> int { throw std::runtime_error("bad state"); });
  auto odd = runtime->spawn_blocking([]() -> int { throw 5; });
  auto nothing = runtime->spawn([] {});
  EXPECT_EQ(outcome_text(value.wait()), "42");
  EXPECT_EQ(outcome_text(blocking.wait()), "7");
  EXPECT_EQ(outcome_text(thrown.wait()), "task panicked: bad state");
  EXPECT_EQ(outcome_text(odd.wait()), "task panicked without a message");
  EXPECT_TRUE(nothing.wait().has_value());
}

TEST(Runtime, BlockOnRunsOnTheCallingThreadAndCatches) {
  auto runtime = make_runtime();
  const auto caller = std::this_thread::get_id();
  auto same = runtime->block_on([&] { return std::this_thread::get_id() == caller; });
  ASSERT_TRUE(same);
  EXPECT_TRUE(*same);
  auto thrown = runtime->block_on([]() -> int { throw std::logic_error("broken"); });
  EXPECT_EQ(outcome_text(thrown), "task panicked: broken");
}

TEST(Runtime, WaitWithDeadlineLeavesTheTaskRunning) {
  auto runtime = make_runtime();
  std::latch release(1);
  auto task = runtime->spawn_blocking([&release] {
    release.wait();
    return 5;
  });
  EXPECT_FALSE(task.wait_for(10ms).has_value());
  EXPECT_FALSE(task.is_finished());
  release.count_down();
  auto outcome = task.wait_until(std::chrono::steady_clock::now() + 1h);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome_text(*outcome), "5");
}

TEST(Runtime, WaitGivesUpWhenItsStopIsRequested) {
  auto runtime = make_runtime();
  std::latch release(1);
  auto task = runtime->spawn_blocking([&release] {
    release.wait();
    return 6;
  });
  std::stop_source stop;
  std::jthread stopper([&stop] { stop.request_stop(); });
  EXPECT_FALSE(task.wait_until(std::chrono::steady_clock::now() + 1h, stop.get_token()));
  EXPECT_FALSE(task.is_finished());
  release.count_down();
  auto outcome = task.wait_until(std::chrono::steady_clock::now() + 1h, std::stop_token());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome_text(*outcome), "6");
}

TEST(Runtime, AbortStopsRunningWorkAndSkipsUnstartedWork) {
  auto runtime = make_runtime({.worker_threads = 1});
  std::latch started(1);
  auto running = runtime->spawn([&started](std::stop_token stop) {
    started.count_down();
    return sleep_for(1h, stop) ? 1 : 2;
  });
  std::atomic<bool> ran = false;
  auto queued = runtime->spawn([&ran] {  // waits behind `running` on the only worker
    ran = true;
    return 3;
  });
  started.wait();
  queued.abort();
  running.abort();
  EXPECT_EQ(outcome_text(queued.wait()), "task was cancelled");
  EXPECT_EQ(outcome_text(running.wait()), "task was cancelled");
  EXPECT_FALSE(ran);
}

TEST(Runtime, AbortAfterFinishingKeepsTheValue) {
  auto runtime = make_runtime();
  auto task = runtime->spawn([] { return 9; });
  while (!task.is_finished()) std::this_thread::yield();
  task.abort();
  EXPECT_EQ(outcome_text(task.wait()), "9");
}

TEST(Runtime, BlockingPoolGrowsPastTheWorkers) {
  // Eight calls that each wait for all eight to have started: they finish only if they run at
  // the same time, on more threads than the single worker.
  auto runtime = make_runtime({.worker_threads = 1});
  std::latch all_started(8);
  std::vector<TaskHandle<int>> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.push_back(runtime->spawn_blocking([&all_started, i] {
      all_started.arrive_and_wait();
      return i;
    }));
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(outcome_text(tasks[i].wait()), std::to_string(i));
}

TEST(Runtime, BlockingPoolKeepsToItsMaximum) {
  auto runtime = make_runtime({.worker_threads = 1, .max_blocking_threads = 2});
  std::atomic<int> running = 0;
  std::atomic<int> peak = 0;
  std::vector<TaskHandle<void>> tasks;
  for (int i = 0; i < 6; ++i) {
    tasks.push_back(runtime->spawn_blocking([&] {
      const int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      sleep_for(5ms);
      --running;
    }));
  }
  for (auto& task : tasks) EXPECT_TRUE(task.wait().has_value());
  EXPECT_LE(peak.load(), 2);
}

std::size_t threads_of_process() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// Eight blocking calls at once, each holding its thread until all eight run.
void burst(Runtime& runtime) {
  std::latch all_started(8);
  std::vector<TaskHandle<void>> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.push_back(runtime.spawn_blocking([&all_started] { all_started.arrive_and_wait(); }));
  }
  for (auto& task : tasks) EXPECT_TRUE(task.wait().has_value());
}

// After a burst, the blocking pool's idle threads end and the process is back to the threads it
// had before; the next burst starts threads again. The wait below is a bound on a hang, not a
// speed target.
TEST(Runtime, IdleBlockingThreadsEndAfterTheirLimit) {
  auto runtime = make_runtime({.worker_threads = 1, .blocking_idle_limit = 20ms});
  const std::size_t baseline = threads_of_process();
  for (int round = 0; round < 2; ++round) {
    burst(*runtime);
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (threads_of_process() > baseline && std::chrono::steady_clock::now() < give_up) {
      sleep_for(10ms);
    }
    EXPECT_EQ(threads_of_process(), baseline) << "round " << round;
  }
}

// Beyond the spare threads, the idle threads a burst started end after the short limit; the spare
// ones stay for the long one, and the next burst starts threads again. The waits below are bounds
// on a hang, not speed targets.
TEST(Runtime, IdleBlockingThreadsBeyondTheSpareOnesEndSoon) {
  auto runtime = make_runtime({.worker_threads = 1,
                               .blocking_idle_limit = std::chrono::hours(1),
                               .blocking_spare_threads = 2,
                               .blocking_spare_idle_limit = 20ms});
  const std::size_t baseline = threads_of_process();
  for (int round = 0; round < 2; ++round) {
    burst(*runtime);
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (threads_of_process() > baseline + 2 && std::chrono::steady_clock::now() < give_up) {
      sleep_for(10ms);
    }
    sleep_for(100ms);  // longer than the short limit: the spare ones stay
    EXPECT_EQ(threads_of_process(), baseline + 2) << "round " << round;
  }
}

TEST(Runtime, DroppingTheRuntimeStopsAndJoinsEverything) {
  // Work abandoned by its caller owns what it touches; the runtime still stops and joins it.
  auto finished = std::make_shared<std::atomic<int>>(0);
  TaskHandle<int> running;
  TaskHandle<int> queued;
  std::latch started(2);  // outlives the runtime: the tasks count it down
  {
    auto runtime = make_runtime({.worker_threads = 1});
    running = runtime->spawn([finished, &started](std::stop_token stop) {
      started.count_down();
      const bool slept = sleep_for(1h, stop);
      ++*finished;
      return slept ? 1 : 0;
    });
    queued = runtime->spawn([finished] {
      ++*finished;
      return 2;
    });
    runtime->spawn_blocking([finished, &started](std::stop_token stop) {
      started.count_down();
      sleep_for(1h, stop);
      ++*finished;
    });  // handle dropped at once
    started.wait();
  }
  EXPECT_EQ(finished->load(), 2);  // the sleepers were stopped and joined; `queued` never ran
  EXPECT_EQ(outcome_text(running.wait()), "0");
  EXPECT_EQ(outcome_text(queued.wait()), "task was cancelled");
}

TEST(Runtime, TasksSpawnedDuringShutdownAreCancelled) {
  TaskHandle<int> late;
  std::latch started(1);
  {
    auto runtime = make_runtime({.worker_threads = 1});
    Runtime* raw = runtime.get();
    runtime->spawn_blocking([raw, &late, &started](std::stop_token stop) {
      started.count_down();
      sleep_for(1h, stop);
      late = raw->spawn([] { return 1; });
    });
    started.wait();
  }
  ASSERT_TRUE(late.valid());
  EXPECT_EQ(outcome_text(late.wait()), "task was cancelled");
}

using test_support::cap_address_space;

std::string build_failure_text() {
  auto runtime = Runtime::build({.worker_threads = 4});
  if (runtime) return "built";
  return runtime.error().to_string() + "|" + runtime.error().to_debug_string();
}

TEST(RuntimeDeathTest, BuildFailsWhenNoThreadCanStart) {
  // A fresh process: a forked one could reuse thread stacks cached by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cap_address_space();
        std::fputs(build_failure_text().c_str(), stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^Resource temporarily unavailable \\(os error 11\\)\\|ThreadStart \\{ code: 11, message: "
      "\"Resource temporarily unavailable\" \\}$");
}

}  // namespace
}  // namespace vesk::platform::task
