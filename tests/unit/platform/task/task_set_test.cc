/*
 * Checks how a TaskSet gathers the outcomes of tasks started on a Runtime, or run on the calling
 * thread, and hands them out in the order they finish. Joining takes an outcome out of the set,
 * abort_all or dropping the set stops what is still running, and a recovery function can turn a
 * failure into an ordinary value. Latches fix the order of events where a test depends on it, and
 * a Wakeup tells a waiting thread that some task has finished.
 */
#include "platform/task/task_set.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/task/runtime.h"
#include "platform/task/timer.h"
#include "platform/task/wakeup.h"
#include "support/address_space.h"

namespace vesk::platform::task {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<Runtime> make_runtime() {
  auto runtime = Runtime::build();
  EXPECT_TRUE(runtime);
  return std::move(*runtime);
}

// Flattens the two layers of a join into one string: "none" when the set had nothing to give,
// otherwise the value or the error text.
std::string text(const std::optional<std::expected<int, JoinError>>& outcome) {
  if (!outcome) return "none";
  return *outcome ? std::to_string(**outcome) : outcome->error().to_string();
}

TEST(TaskSet, JoinsInTheOrderTasksFinish) {
  auto runtime = make_runtime();
  TaskSet<int> set;
  // Each task is held by its own latch, so the test decides who finishes first; releasing the
  // second one first separates finishing order from spawning order.
  std::latch first(1);
  std::latch second(1);
  set.spawn_blocking(*runtime, [&first] {
    first.wait();
    return 1;
  });
  set.spawn_blocking(*runtime, [&second] {
    second.wait();
    return 2;
  });
  EXPECT_EQ(set.size(), 2u);
  // Both tasks are still held, so a join that waited here would hang the test.
  EXPECT_EQ(text(set.try_join_next()), "none");
  second.count_down();
  EXPECT_EQ(text(set.join_next()), "2");
  first.count_down();
  EXPECT_EQ(text(set.join_next()), "1");
  EXPECT_TRUE(set.empty());
  // On an empty set join_next returns nothing instead of waiting for a task that will never come.
  EXPECT_EQ(text(set.join_next()), "none");
}

TEST(TaskSet, AbortAllCancelsRunningTasks) {
  auto runtime = make_runtime();
  TaskSet<int> set;
  std::latch started(3);
  for (int i = 0; i < 3; ++i) {
    set.spawn_blocking(*runtime, [&started](std::stop_token stop) {
      started.count_down();
      return sleep_for(1h, stop) ? 1 : 0;
    });
  }
  // Waiting for all three to start makes this a test of running tasks, not of queued ones. Each
  // then returns 0 once stopped, yet the join reports the cancellation and not that value.
  started.wait();
  set.abort_all();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(text(set.join_next()), "task was cancelled");
  EXPECT_TRUE(set.empty());
}

TEST(TaskSet, DroppingTheSetAbortsItsTasks) {
  auto runtime = make_runtime();
  // Shared ownership keeps the counter valid for tasks that are still winding down after the set
  // is gone.
  auto stopped = std::make_shared<std::atomic<int>>(0);
  std::latch started(2);  // outlives the set's tasks
  {
    TaskSet<int> set;
    for (int i = 0; i < 2; ++i) {
      set.spawn_blocking(*runtime, [&started, stopped](std::stop_token stop) {
        started.count_down();
        if (!sleep_for(1h, stop)) ++*stopped;
        return 0;
      });
    }
    started.wait();
  }
  // The runtime is still alive: only the set's abort can have stopped the sleepers.
  while (stopped->load() < 2) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(stopped->load(), 2);
}

// A value that names its task, as the recovery of a failed task makes one.
struct Named {
  std::string name;
  std::string failure;  // "" for a task that returned
};

TEST(TaskSet, RecoveryNamesTasksThatThrowButNotCancelledOnes) {
  auto runtime = make_runtime();
  TaskSet<Named> set;
  // The returned function holds its own copy of the name, so it can name the task after the task's
  // own result is lost.
  auto recover = [](std::string name) {
    return [name](const JoinError& error) { return Named{name, error.to_string()}; };
  };
  set.spawn_blocking(
      *runtime, []() -> Named { throw std::runtime_error("boom"); }, recover("thrown"));
  set.spawn(
      *runtime,
      [] {
        return Named{"fine", ""};
      },
      recover("fine"));
  std::latch started(1);
  set.spawn_blocking(
      *runtime,
      [&started](std::stop_token stop) {
        started.count_down();
        sleep_for(1h, stop);
        return Named{"stopped", ""};
      },
      recover("stopped"));
  // The third task sleeps until it is stopped, so the two joins below can only yield the other
  // two.
  started.wait();

  std::vector<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    auto outcome = set.join_next();
    ASSERT_TRUE(outcome && *outcome);
    seen.push_back((*outcome)->name + "|" + (*outcome)->failure);
  }
  // Those two run on different threads and may finish in either order, so the names are sorted
  // before comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"fine|", "thrown|task panicked: boom"}));
  set.abort_all();
  auto cancelled = set.join_next();
  ASSERT_TRUE(cancelled);
  // A cancelled task keeps its JoinError: its recovery function is not used, or a Named value
  // would be here.
  ASSERT_FALSE(*cancelled);
  EXPECT_EQ(cancelled->error().to_string(), "task was cancelled");
}

using test_support::cap_address_space;

TEST(TaskSetDeathTest, RecoveryNamesATaskThatCannotStart) {
  // A fresh process: a forked one could reuse thread stacks cached by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child builds the runtime before the cap, so its worker already exists and only the thread
  // for the blocking call fails to start. Exit code 2 means no runtime and 3 means no recovered
  // value; either fails the test, as does other text on stderr.
  EXPECT_EXIT(
      {
        auto runtime = Runtime::build({.worker_threads = 1});
        if (!runtime) std::_Exit(2);
        TaskSet<Named> set;
        // No thread of the pool for blocking calls exists yet, and none fits any more.
        cap_address_space();
        set.spawn_blocking(
            **runtime,
            [] {
              return Named{"ran", ""};
            },
            [](const JoinError& error) {
              return Named{"orders", error.to_string()};
            });
        auto outcome = set.join_next();
        if (!outcome || !*outcome) std::_Exit(3);
        std::fputs(((*outcome)->name + "|" + (*outcome)->failure).c_str(), stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^orders\\|task panicked: cannot start a thread for the task: Resource temporarily "
      "unavailable \\(os error 11\\)$");
}

TEST(TaskSet, RingsTheWakeupWhenATaskFinishes) {
  auto runtime = make_runtime();
  // Declared before the sets because they are given its address. A ring does not say which set it
  // came from, so both are polled afterwards and only syncs has an outcome.
  Wakeup wakeup;
  TaskSet<int> evaluations(&wakeup);
  TaskSet<int> syncs(&wakeup);
  syncs.spawn(*runtime, [] { return 8; });
  ASSERT_TRUE(wakeup.wait_until(std::chrono::steady_clock::now() + 1h));
  EXPECT_EQ(text(evaluations.try_join_next()), "none");
  EXPECT_EQ(text(syncs.try_join_next()), "8");
}

// Work run here is done before the call returns, on the calling thread, and is taken by the joins
// like the work of any task, in the order the tasks finished, an exception recovered as for a
// spawned task.
TEST(TaskSet, RunHereAddsAFinishedTask) {
  auto runtime = make_runtime();
  Wakeup wakeup;
  TaskSet<Named> set(&wakeup);
  auto recover = [](std::string name) {
    return [name](const JoinError& error) { return Named{name, error.to_string()}; };
  };
  // Holds back the task added first, so the two run here finish before it and must be joined
  // before it.
  std::latch release(1);
  set.spawn_blocking(
      *runtime,
      [&release] {
        release.wait();
        return Named{"spawned", ""};
      },
      recover("spawned"));
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on;
  set.run_here(
      [&] {
        ran_on = std::this_thread::get_id();
        return Named{"here", ""};
      },
      recover("here"));
  EXPECT_EQ(ran_on, caller);
  set.run_here([]() -> Named { throw std::runtime_error("boom"); }, recover("thrown"));
  // Finished tasks still count until they are joined: one held, two done.
  EXPECT_EQ(set.size(), 3u);
  // With the spawned task still held, the ring can only come from work run here.
  ASSERT_TRUE(wakeup.wait_until(std::chrono::steady_clock::now() + 1h));

  std::vector<std::string> seen;
  // Stops at the first empty answer, which means nothing more has finished, not that the set is
  // empty.
  for (auto outcome = set.try_join_next(); outcome; outcome = set.try_join_next()) {
    ASSERT_TRUE(*outcome);
    seen.push_back((*outcome)->name + "|" + (*outcome)->failure);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"here|", "thrown|task panicked: boom"}));
  release.count_down();
  auto spawned = set.join_next();
  ASSERT_TRUE(spawned && *spawned);
  EXPECT_EQ((*spawned)->name, "spawned");
  EXPECT_TRUE(set.empty());
}

}  // namespace
}  // namespace vesk::platform::task
