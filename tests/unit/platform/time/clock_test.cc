/*
 * Checks the conversions from a system time to epoch counts and to UtcTime on both sides of the
 * epoch: the epoch counts stop at zero, while UtcTime keeps the earlier instant.
 */
#include "platform/time/clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/time/utc_time.h"

namespace vesk::platform::time {
namespace {

using namespace std::chrono_literals;

TEST(EpochReadings, WholeFractionalAndNanosecondSecondsSinceEpoch) {
  const SysTime t = SysTime{} + 1'700'000'000s + 250ms;
  EXPECT_EQ(epoch_seconds(t), 1'700'000'000u);
  EXPECT_DOUBLE_EQ(epoch_seconds_f64(t), 1'700'000'000.25);
  EXPECT_EQ(epoch_nanos(t), 1'700'000'000'250'000'000u);
}

TEST(EpochReadings, ReadZeroBeforeTheEpoch) {
  const SysTime before = SysTime{} - 1ns;
  EXPECT_EQ(epoch_seconds(before), 0u);
  EXPECT_EQ(epoch_seconds_f64(before), 0.0);
  EXPECT_EQ(epoch_nanos(before), 0u);
}

TEST(UtcTime, SplitsBeforeTheEpochIntoFlooredSecondsAndPositiveNanos) {
  const UtcTime t = UtcTime::from(SysTime{} - 1ns);
  // One nanosecond before the epoch is -1 s plus 999,999,999 ns; rounding toward zero would give 0
  // s and need negative nanos.
  EXPECT_EQ(t.seconds.time_since_epoch(), -1s);
  EXPECT_EQ(t.nanos, 999'999'999u);
  EXPECT_EQ(t.to_sys_time(), SysTime{} - 1ns);
}

}  // namespace
}  // namespace vesk::platform::time
