/*
 * Tests the waiting time after failed syncs, first as a plain function of the failure count, then
 * as state kept per asset. A fake clock is moved by hand, so deadlines are compared exactly.
 */
#include "runtime/serve/guardrail/guardrail_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/time/fake_monotonic_clock.h"

namespace vesk::runtime::serve::guardrail {
namespace {

using namespace std::chrono_literals;
using platform::time::FakeMonotonicClock;

TEST(SyncBackoff, DoublesFromThirtySecondsUpToHalfAnHour) {
  struct Row {
    std::uint32_t failures;
    std::chrono::seconds backoff;
  };
  // Six failures give 30s * 2^5 = 960s; seven would give 1920s and are cut to 1800s. The counts
  // from 32 up would overflow a plain 32-bit shift.
  const Row rows[] = {
      {1, 30s},    {2, 60s},    {3, 120s},   {4, 240s},
      {5, 480s},   {6, 960s},   {7, 1800s},  {8, 1800s},
      {31, 1800s}, {32, 1800s}, {64, 1800s}, {std::numeric_limits<std::uint32_t>::max(), 1800s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failures);
    EXPECT_EQ(sync_backoff(row.failures), row.backoff);
  }
}

TEST(GuardrailState, FailuresBackOffUntilASuccessClearsThem) {
  FakeMonotonicClock clock;
  GuardrailState guard(clock);
  const auto start = clock.now();

  EXPECT_EQ(guard.record_sync_failure("orders"), 1u);
  EXPECT_EQ(guard.backoff_until("orders"), start + 30s);
  clock.advance(29s);
  EXPECT_TRUE(guard.is_backoff_active("orders"));
  clock.advance(1s);  // at the deadline the backoff is over
  EXPECT_FALSE(guard.is_backoff_active("orders"));
  // An expired deadline stays until the next failure replaces it.
  EXPECT_EQ(guard.backoff_until("orders"), start + 30s);

  // The count goes on although the first wait is over, and the 60s run from this failure, not from
  // the old deadline.
  EXPECT_EQ(guard.record_sync_failure("orders"), 2u);
  EXPECT_EQ(guard.backoff_until("orders"), clock.now() + 60s);
  EXPECT_FALSE(guard.is_backoff_active("customers"));

  guard.record_sync_success("orders");
  EXPECT_EQ(guard.failures("orders"), 0u);
  EXPECT_FALSE(guard.backoff_until("orders"));
  // Success cleared the count as well as the deadline, so the waits begin at 30s again.
  EXPECT_EQ(guard.record_sync_failure("orders"), 1u);
  EXPECT_EQ(guard.backoff_until("orders"), clock.now() + 30s);
}

}  // namespace
}  // namespace vesk::runtime::serve::guardrail
