/*
 * Checks the 64-bit FNV-1a hash against known values, then checks that a thread's hash is stable,
 * differs from another thread's and equals the hash of the text ThreadId(n).
 */
#include "platform/id/thread_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace vesk::platform::id {
namespace {

TEST(Fnv1a64, MatchesPublishedVectors) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

TEST(ThreadHash, IsTheHashOfTheThreadIdentityAndDiffersBetweenThreads) {
  const std::uint64_t here = current_thread_hash();
  EXPECT_EQ(here, current_thread_hash());
  std::uint64_t number = 0;
  std::uint64_t other = 0;
  // The join makes both results safe to read below.
  std::thread([&] {
    number = current_thread_number();
    other = current_thread_hash();
  }).join();
  EXPECT_NE(number, current_thread_number());
  EXPECT_NE(other, here);
  EXPECT_EQ(other, fnv1a_64("ThreadId(" + std::to_string(number) + ")"));
}

}  // namespace
}  // namespace vesk::platform::id
