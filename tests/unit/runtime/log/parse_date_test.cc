/*
 * Checks how a date is cut from the front of a timestamp and then split into its parts. Only the
 * shape counts, not the calendar: letters pass where digits would stand.
 */
#include "runtime/log/parse_date.h"

#include <gtest/gtest.h>

namespace vesk::runtime::log {
namespace {

TEST(ParseDate, TakesTheFirstTenBytesWhenShapedLikeADate) {
  struct Row {
    const char* name;
    const char* timestamp;
    const char* result;  // the date, or the full error message
  };
  // The dashes must be the fifth and eighth bytes: 2024-3-05T has its second one at the seventh
  // and is refused. The last two rows differ in whether the two-byte character straddles the
  // ten-byte cut or starts after it.
  const Row rows[] = {
      {"rfc3339", "2024-03-05T10:00:00Z", "2024-03-05"},
      {"offset_and_fraction", "2024-12-31T23:59:59.123+00:00", "2024-12-31"},
      {"exactly_ten", "2024-03-05", "2024-03-05"},
      {"digits_not_required", "abcd-ef-gh rest", "abcd-ef-gh"},
      {"short_month", "2024-3-05T10:00:00Z", "invalid timestamp format: 2024-3-05T10:00:00Z"},
      {"too_short", "2024-03-0", "invalid timestamp format: 2024-03-0"},
      {"empty", "", "invalid timestamp format: "},
      {"extra_dash", "2024-03-0-T10", "invalid timestamp format: 2024-03-0-T10"},
      {"no_dashes", "20240305T100000Z", "invalid timestamp format: 20240305T100000Z"},
      {"tenth_byte_inside_character", "2024-03-0\xC3\xA9",
       "invalid timestamp format: 2024-03-0\xC3\xA9"},
      {"character_after_tenth_byte", "2024-03-05\xC3\xA9", "2024-03-05"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto date = parse_date(row.timestamp);
    EXPECT_EQ(date ? *date : date.error().to_string(), row.result);
  }
}

TEST(SplitDate, CutsYearMonthAndDay) {
  const DateParts parts = split_date("2024-03-05");
  EXPECT_EQ(parts.year, "2024");
  EXPECT_EQ(parts.month, "03");
  EXPECT_EQ(parts.day, "05");
}

}  // namespace
}  // namespace vesk::runtime::log
