/*
 * Checks the text forms of a UTC time: the record form, whose fraction has 0, 3, 6 or 9 digits as
 * needed, and the compact and log forms, whose fraction has a fixed width. Times come from a
 * SysTime or, beyond its range, as a UtcTime.
 */
#include "platform/time/format_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/time/parse_rfc3339.h"

namespace vesk::platform::time {
namespace {

using namespace std::chrono_literals;

// 2024-03-05T10:15:30Z plus `nanos`.
SysTime at(std::chrono::nanoseconds nanos) {
  return SysTime(std::chrono::sys_days(2024y / 3 / 5)) + 10h + 15min + 30s + nanos;
}

TEST(FormatUtcTimestamp, WritesTheFewestFractionDigitsThatHoldTheTime) {
  struct Row {
    const char* name;
    SysTime time;
    const char* text;
  };
  // The digits grow in steps of three: 120 ms is written .120 and not .12, and 1 us needs six
  // digits with leading zeros.
  const Row rows[] = {
      {"whole_second", at(0ns), "2024-03-05T10:15:30+00:00"},
      {"milliseconds", at(120ms), "2024-03-05T10:15:30.120+00:00"},
      {"one_millisecond", at(1ms), "2024-03-05T10:15:30.001+00:00"},
      {"microseconds", at(123'456us), "2024-03-05T10:15:30.123456+00:00"},
      {"one_microsecond", at(1us), "2024-03-05T10:15:30.000001+00:00"},
      {"nanoseconds", at(123'456'789ns), "2024-03-05T10:15:30.123456789+00:00"},
      {"one_nanosecond", at(1ns), "2024-03-05T10:15:30.000000001+00:00"},
      {"epoch", SysTime{}, "1970-01-01T00:00:00+00:00"},
      {"before_epoch", SysTime{} - 1ns, "1969-12-31T23:59:59.999999999+00:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(format_utc_timestamp(row.time), row.text);
  }
}

TEST(FormatTime, CompactAndLogFormsTruncateTheFraction) {
  // 678,901,999 ns is cut to .678; rounding would give .679 and could carry other times into the
  // next second.
  EXPECT_EQ(format_compact_millis(at(678'901'999ns)), "20240305T101530.678Z");
  EXPECT_EQ(format_compact_millis(at(0ns)), "20240305T101530.000Z");
  EXPECT_EQ(format_micros_z(at(123'456'789ns)), "2024-03-05T10:15:30.123456Z");
  EXPECT_EQ(format_micros_z(at(0ns)), "2024-03-05T10:15:30.000000Z");
}

TEST(FormatTime, ParsedTimesBeyondTheSystemClockStillFormat) {
  const UtcTime far = *parse_rfc3339("9999-12-31T23:59:59.999999999+00:00");
  // A 64-bit count of nanoseconds ends in the year 2262, so the conversion gives no value here,
  // while the separate seconds and nanos of UtcTime still hold the time.
  EXPECT_FALSE(far.to_sys_time());
  EXPECT_EQ(format_utc_timestamp(far), "9999-12-31T23:59:59.999999999+00:00");
  EXPECT_EQ(format_compact_millis(far), "99991231T235959.999Z");
  const UtcTime early = *parse_rfc3339("0000-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_timestamp(early), "0000-01-01T00:00:00+00:00");
  // Years of more than four digits are written whole.
  const UtcTime later{std::chrono::sys_days(std::chrono::year(10000) / 1 / 2) + 3h, 40'000'000};
  // The 40,000,000 ns are 40 ms and so take three digits.
  EXPECT_EQ(format_utc_timestamp(later), "10000-01-02T03:00:00.040+00:00");
}

}  // namespace
}  // namespace vesk::platform::time
