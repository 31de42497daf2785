/*
 * Checks that a LazyRuntime calls its builder at the first get, not at construction, and then
 * hands the same outcome on. Concurrent callers share one Runtime, while a failed build is final:
 * later calls get a different error and the builder is not called again.
 */
#include "platform/task/lazy_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

namespace vesk::platform::task {
namespace {

TEST(LazyRuntime, BuildsOnceForConcurrentFirstCalls) {
  std::atomic<int> builds = 0;
  LazyRuntime lazy([&builds] {
    ++builds;
    return Runtime::build({.worker_threads = 1});
  });
  EXPECT_EQ(builds.load(), 0);
  // Each thread writes only its own slot, so the vector needs no lock.
  std::vector<Runtime*> seen(8);
  {
    // The jthreads join when this block ends, which makes the reads of seen below free of races.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&lazy, &seen, i] {
        auto runtime = lazy.get();
        ASSERT_TRUE(runtime);
        seen[i] = *runtime;
      });
    }
  }
  EXPECT_EQ(builds.load(), 1);
  for (Runtime* runtime : seen) EXPECT_EQ(runtime, seen[0]);
  EXPECT_EQ(*seen[0]->spawn([] { return 3; }).wait(), 3);
}

TEST(LazyRuntime, AFailedBuildPoisonsItForGood) {
  int builds = 0;
  LazyRuntime lazy([&builds]() -> std::expected<std::unique_ptr<Runtime>, TaskError> {
    ++builds;
    return std::unexpected(
        TaskError{TaskError::ThreadStart{std::error_code(EAGAIN, std::system_category())}});
  });
  auto first = lazy.get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(),
            "creating the async runtime failed: ThreadStart { code: 11, message: \"Resource "
            "temporarily unavailable\" }");
  for (int i = 0; i < 2; ++i) {
    auto later = lazy.get();
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().to_string(),
              "the async runtime is unusable: creating it failed earlier (poisoned)");
  }
  EXPECT_EQ(builds, 1);
}

}  // namespace
}  // namespace vesk::platform::task
