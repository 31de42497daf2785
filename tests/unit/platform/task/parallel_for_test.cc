/*
 * Runs parallel_for over several sizes and thread limits, counting the calls for each index and
 * collecting the ids of the threads that made them.
 */
#include "platform/task/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vesk::platform::task {
namespace {

TEST(ParallelFor, CallsTheBodyOnceForEveryIndex) {
  struct Row {
    const char* name;
    std::size_t count;
    std::size_t threads;
    std::size_t min_parallel;
    bool caller_only;  // every call on the calling thread
  };
  // In below_min_parallel, 7 indexes are fewer than the minimum of 8, so four allowed threads
  // still leave the work on the caller.
  const Row rows[] = {
      {"none", 0, 4, 2, true},          {"one_thread", 50, 1, 2, true},
      {"zero_threads", 50, 0, 2, true}, {"below_min_parallel", 7, 4, 8, true},
      {"threads", 1000, 4, 2, false},   {"more_threads_than_work", 3, 16, 2, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::atomic<int>> calls(row.count);
    std::mutex mu;
    std::set<std::thread::id> threads;
    parallel_for(
        row.count, row.threads,
        [&](std::size_t i) {
          calls[i].fetch_add(1);
          // Bodies may run at once, and std::set does not allow concurrent inserts.
          std::lock_guard lock(mu);
          threads.insert(std::this_thread::get_id());
        },
        row.min_parallel);
    for (std::size_t i = 0; i < row.count; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
    // A limit of 0 counts as 1, since the caller still does the work.
    EXPECT_LE(threads.size(), std::max<std::size_t>(row.threads, 1));
    if (row.caller_only && row.count > 0) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

}  // namespace
}  // namespace vesk::platform::task
