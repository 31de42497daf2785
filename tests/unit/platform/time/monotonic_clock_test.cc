/*
 * Checks that time sums and the fake clock do not go backwards: saturating_add stops at
 * MonoTime::max() and takes a negative span as zero, and the fake clock ignores moves into its
 * past.
 */
#include "platform/time/monotonic_clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/time/fake_monotonic_clock.h"

namespace vesk::platform::time {
namespace {

using namespace std::chrono_literals;

TEST(SaturatingAdd, NeverWrapsIntoThePast) {
  const MonoTime at = MonoTime{} + 5s;
  struct Row {
    const char* name;
    MonoTime at;
    std::chrono::nanoseconds span;
    MonoTime expected;
  };
  // Five seconds plus the largest nanoseconds value would overflow the signed count, so the sum is
  // held at the maximum. just_fits reaches that same value without overflow.
  const Row rows[] = {
      {"ordinary", at, 30s, at + 30s},
      {"largest_span", at, std::chrono::nanoseconds::max(), MonoTime::max()},
      {"just_fits", MonoTime::max() - 1s, 1s, MonoTime::max()},
      {"one_past", MonoTime::max() - 1s, 1s + 1ns, MonoTime::max()},
      {"negative_is_zero", at, -1h, at},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(saturating_add(row.at, row.span), row.expected);
  }
}

TEST(FakeMonotonicClock, MovesOnlyForward) {
  FakeMonotonicClock clock(MonoTime{} + 1h);
  clock.advance(30s);
  clock.advance(-10s);
  EXPECT_EQ(clock.now(), MonoTime{} + 1h + 30s);
  // The target is 30 s behind the clock, so nothing moves.
  clock.advance_to(MonoTime{} + 1h);
  EXPECT_EQ(clock.now(), MonoTime{} + 1h + 30s);
  clock.advance_to(MonoTime{} + 2h);
  EXPECT_EQ(clock.now(), MonoTime{} + 2h);
}

}  // namespace
}  // namespace vesk::platform::time
