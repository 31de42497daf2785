#include "runtime/storage/lock/lock_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "support/frozen_clock.h"

namespace vesk::runtime::storage::lock {
namespace {

using namespace std::chrono_literals;
using platform::time::SysTime;
using test_support::FrozenClock;

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

SysTime at_secs(std::int64_t secs) { return SysTime(std::chrono::seconds(secs)); }

TEST(LockInfo, WritesTheThreeKeysInOrderPrettyAndCompact) {
  const LockInfo info{"0b6c-4e", 1'700'000'000, 60};
  EXPECT_EQ(write_pretty(info).value(),
            "{\n"
            "  \"execution_id\": \"0b6c-4e\",\n"
            "  \"acquired_at_epoch_secs\": 1700000000,\n"
            "  \"ttl_secs\": 60\n"
            "}");
  EXPECT_EQ(write_compact(info).value(),
            R"({"execution_id":"0b6c-4e","acquired_at_epoch_secs":1700000000,"ttl_secs":60})");
}

TEST(LockInfo, ReadsRecordsAndNamesWhatIsWrong) {
  struct Row {
    const char* name;
    const char* text;
    std::string expected;  // "{id} {acquired} {ttl}", or the full error message
  };
  const Row rows[] = {
      {"exact", R"({"execution_id":"e","acquired_at_epoch_secs":5,"ttl_secs":6})", "e 5 6"},
      {"extra_key_ignored",
       R"({"holder":"x","execution_id":"e","acquired_at_epoch_secs":5,"ttl_secs":6})", "e 5 6"},
      {"largest_values",
       R"({"execution_id":"e","acquired_at_epoch_secs":18446744073709551615,)"
       R"("ttl_secs":18446744073709551615})",
       "e 18446744073709551615 18446744073709551615"},
      {"missing_ttl", R"({"execution_id":"e","acquired_at_epoch_secs":5})",
       "missing field `ttl_secs` at line 1 column 47"},
      {"time_as_text", R"({"execution_id":"e","acquired_at_epoch_secs":"5","ttl_secs":6})",
       "invalid type: string \"5\", expected u64 at line 1 column 46"},
      {"negative_ttl", R"({"execution_id":"e","acquired_at_epoch_secs":5,"ttl_secs":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 59"},
      {"id_as_number", R"({"execution_id":7,"acquired_at_epoch_secs":5,"ttl_secs":6})",
       "invalid type: integer `7`, expected a string at line 1 column 17"},
      {"empty_text", "",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 1"},
      {"not_json", "locked",
       "syntax error while parsing value - invalid literal at line 1 column 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto info = parse_lock_info(row.text);
    const std::string got =
        info ? std::to_string(info->acquired_at_epoch_secs).insert(0, info->execution_id + " ") +
                   " " + std::to_string(info->ttl_secs)
             : info.error().to_string();
    EXPECT_EQ(got, row.expected);
  }
}

TEST(LockInfo, ExpiresAfterTheLastSecondOfItsTimeToLiveAndSaturates) {
  constexpr std::int64_t t = 1'700'000'000;
  struct Row {
    const char* name;
    std::uint64_t acquired;
    std::uint64_t ttl;
    SysTime now;
    bool expired;
  };
  const Row rows[] = {
      {"before_the_sum", t, 60, at_secs(t + 59), false},
      {"during_the_second_of_the_sum", t, 60, at_secs(t + 60) + 999ms, false},
      {"one_second_after", t, 60, at_secs(t + 61), true},
      {"ttl_zero_same_second", t, 0, at_secs(t) + 500ms, false},
      {"ttl_zero_next_second", t, 0, at_secs(t + 1), true},
      // Without saturation the sum wraps to 89 and the lock would be long expired.
      {"sum_beyond_u64_saturates", max_u64 - 10, 100, at_secs(t), false},
      {"largest_ttl", t, max_u64, at_secs(std::int64_t{9'000'000'000}), false},
      {"taken_in_the_future", t + 100, 0, at_secs(t), false},
      {"clock_before_epoch", 0, 0, at_secs(-5), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FrozenClock clock(row.now);
    EXPECT_EQ((LockInfo{"e", row.acquired, row.ttl}.is_expired(clock)), row.expired);
  }
}

TEST(LockInfo, TakenNowRecordsWholeSecondsAndZeroBeforeTheEpoch) {
  const FrozenClock clock(at_secs(1'700'000'000) + 999ms);
  EXPECT_EQ(LockInfo::taken_now("e", LockTtl(30), clock), (LockInfo{"e", 1'700'000'000, 30}));
  const FrozenClock before_epoch(at_secs(-100));
  EXPECT_EQ(LockInfo::taken_now("e", LockTtl(max_u64), before_epoch), (LockInfo{"e", 0, max_u64}));
}

}  // namespace
}  // namespace vesk::runtime::storage::lock
