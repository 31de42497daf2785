#include "runtime/serve/queue/work_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace vesk::runtime::serve::queue {
namespace {

TEST(WorkQueue, HoldsANameOnceInArrivalOrder) {
  WorkQueue queue;
  EXPECT_TRUE(queue.enqueue("a"));
  EXPECT_TRUE(queue.enqueue("b"));
  EXPECT_FALSE(queue.enqueue("a"));  // stays in its place
  EXPECT_EQ(queue.names(), (std::deque<std::string>{"a", "b"}));

  EXPECT_EQ(queue.pop_front(), "a");
  EXPECT_FALSE(queue.contains("a"));
  EXPECT_TRUE(queue.enqueue("a"));  // taken off, so it may come again, now at the back
  EXPECT_EQ(queue.names(), (std::deque<std::string>{"b", "a"}));
  EXPECT_EQ(queue.pop_front(), "b");
  EXPECT_EQ(queue.pop_front(), "a");
  EXPECT_EQ(queue.pop_front(), std::nullopt);
}

}  // namespace
}  // namespace vesk::runtime::serve::queue
