/*
 * Parses RFC 3339 texts and compares either the instant, written back with format_utc_timestamp,
 * or the error message. Comparing as text works for the years 0 to 9999, many of which a SysTime
 * cannot hold, but it also means that a fault in the formatter shows up here.
 */
#include "platform/time/parse_rfc3339.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/time/format_time.h"

namespace vesk::platform::time {
namespace {

TEST(ParseRfc3339, ReadsTheInstantInUtc) {
  struct Row {
    const char* name;
    const char* text;
    const char* utc;  // the instant, written back in the record form
  };
  // The offset is subtracted to reach UTC: 12:34:56.5 at -05:30 is 18:04:56.5, and 00:30 on 1
  // March at +01:00 is 23:30 on 29 February in 2024. Second 60 runs on into the next minute, and a
  // tenth fraction digit is dropped without rounding. In the last two rows the offset brings the
  // result exactly onto the first or last instant allowed.
  const Row rows[] = {
      {"negative_offset", "2024-03-01T12:34:56.5-05:30", "2024-03-01T18:04:56.500+00:00"},
      {"positive_offset", "2025-01-02T05:04:05.678901+02:00", "2025-01-02T03:04:05.678901+00:00"},
      {"zulu", "2024-03-05T10:15:30Z", "2024-03-05T10:15:30+00:00"},
      {"lower_case_letters", "2024-03-05t10:15:30z", "2024-03-05T10:15:30+00:00"},
      {"space_separator", "2024-03-05 10:15:30+00:00", "2024-03-05T10:15:30+00:00"},
      {"negative_zero_offset", "2024-03-05T10:15:30-00:00", "2024-03-05T10:15:30+00:00"},
      {"offset_crosses_leap_day", "2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00+00:00"},
      {"largest_offset", "2024-01-01T00:00:00-23:59", "2024-01-01T23:59:00+00:00"},
      {"nine_fraction_digits", "2024-03-05T10:15:30.123456789Z",
       "2024-03-05T10:15:30.123456789+00:00"},
      {"extra_fraction_digits_dropped", "2024-03-05T10:15:30.1234567899Z",
       "2024-03-05T10:15:30.123456789+00:00"},
      {"leap_second", "2024-12-31T23:59:60Z", "2025-01-01T00:00:00+00:00"},
      {"before_epoch", "1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500+00:00"},
      {"record_form_round_trips", "2024-03-05T10:15:30.120+00:00", "2024-03-05T10:15:30.120+00:00"},
      {"first_instant_of_year_0", "0000-01-01T00:01:00+00:01", "0000-01-01T00:00:00+00:00"},
      {"last_instant_of_year_9999", "9999-12-31T23:58:59.999999999-00:01",
       "9999-12-31T23:59:59.999999999+00:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_rfc3339(row.text);
    // A fatal check, since the next line dereferences the result; it ends the test, so later rows
    // do not run.
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(format_utc_timestamp(*parsed), row.utc);
  }
}

TEST(ParseRfc3339, RefusesAnythingButTheWholeForm) {
  constexpr const char* premature = "premature end of input";
  constexpr const char* invalid = "input contains invalid characters";
  constexpr const char* trailing = "trailing input";
  constexpr const char* range = "input is out of range";
  struct Row {
    const char* name;
    std::string text;
    const char* message;
  };
  // Text that ends too early is premature, a wrong character at its place is invalid, and a
  // well-shaped number outside its limits is out of range. 1700000000 fails at its fifth
  // character, where a hyphen is due. The UTC instant must be in range too: 9999-12-31T23:59:59.5
  // at -00:01 falls in year 10000, although each written field is valid.
  const Row rows[] = {
      {"empty", "", premature},
      {"word", "yesterday", invalid},
      {"epoch_number", "1700000000", invalid},
      {"date_only", "2024-03-05", premature},
      {"no_offset", "2024-03-05T10:15:30", premature},
      {"no_seconds", "2024-03-05T10:15Z", invalid},
      {"point_without_digits", "2024-03-05T10:15:30.Z", invalid},
      {"point_at_end", "2024-03-05T10:15:30.", premature},
      {"text_after_offset", "2024-03-05T10:15:30Zjunk", trailing},
      {"newline_after_offset", "2024-03-05T10:15:30+00:00\n", trailing},
      {"leading_space", " 2024-03-05T10:15:30Z", invalid},
      {"offset_without_colon", "2024-03-05T10:15:30+0530", invalid},
      {"space_before_offset", "2024-03-05T10:15:30 +00:00", invalid},
      {"short_month", "2024-3-05T10:15:30Z", invalid},
      {"other_separator", "2024-03-05X10:15:30Z", invalid},
      {"nul_inside", std::string("2024-03-05T10:15:30\0Z", 21), invalid},
      {"month_13", "2024-13-01T00:00:00Z", range},
      {"day_32", "2024-01-32T00:00:00Z", range},
      {"february_30", "2024-02-30T00:00:00Z", range},
      {"leap_day_in_common_year", "2023-02-29T00:00:00Z", range},
      {"hour_25", "2024-03-05T25:00:00Z", range},
      {"minute_60", "2024-03-05T10:60:00Z", range},
      {"second_61", "2024-03-05T10:15:61Z", range},
      {"offset_hour_24", "2024-03-05T10:15:30+24:00", range},
      {"offset_minute_60", "2024-03-05T10:15:30+05:60", range},
      {"offset_before_year_0", "0000-01-01T00:00:00+00:01", range},
      {"leap_second_after_year_9999", "9999-12-31T23:59:60Z", range},
      {"offset_after_year_9999", "9999-12-31T23:59:59.5-00:01", range},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_rfc3339(row.text);
    // The streamed text is evaluated when the check fails, that is when parsed holds a value, so
    // the dereference is valid there.
    ASSERT_FALSE(parsed) << "accepted as " << format_utc_timestamp(*parsed);
    EXPECT_EQ(parsed.error().to_string(), row.message);
  }
}

}  // namespace
}  // namespace vesk::platform::time
