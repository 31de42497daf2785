/*
 * Checks which five-field expressions CronSchedule::parse accepts and, for those it refuses, the
 * exact message. Accepted rows must hand back their text unchanged, and refused rows report only
 * the first problem met, going through fields and comma-separated parts from left to right. Only
 * parsing is tested; no run times are computed.
 */
#include "runtime/cron/cron_schedule.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::runtime::cron {
namespace {

TEST(CronSchedule, AcceptedExpressionsKeepTheirTextUnchanged) {
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"all_stars", "* * * * *"},
      {"every_form", "*/15 0-23 1,15,31 1-12/2 0-6"},
      {"bounds_of_each_field", "0,59 0,23 1,31 1,12 0,6"},
      {"spacing_and_tabs_kept", "  0   12\t*  * 1-5 \n"},
      {"unicode_white_space_separates", "0\u00a00\u30001 1 0"},
      {"star_step_at_maximum", "*/59 */23 */31 */12 */6"},
      {"range_step_not_compared", "0-59/60 * * * *"},
      {"value_step_not_compared", "7/100 * * * *"},
      {"single_value_range", "5-5 * * * *"},
      {"leading_plus", "+5 +0 +1 +1 +0"},
      {"leading_zeros", "05 007 01 01 00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto schedule = CronSchedule::parse(row.text);
    // Must come before text() is read, as a refused expression holds no schedule.
    ASSERT_TRUE(schedule) << schedule.error().to_string();
    EXPECT_EQ(schedule->text(), row.text);
  }
}

TEST(CronSchedule, RefusedExpressionsNameTheFirstProblem) {
  struct Row {
    const char* name;
    std::string text;
    std::string message;
  };
  const Row rows[] = {
      {"empty", "", "expected 5 fields, got 0"},
      {"blank", " \t ", "expected 5 fields, got 0"},
      {"four_fields", "* * * *", "expected 5 fields, got 4"},
      {"six_fields", "0 * * * * *", "expected 5 fields, got 6"},
      {"star_step_above_max", "*/60 * * * *", "step 60 exceeds max 59 for minute"},
      {"star_step_above_weekday_max", "* * * * */7", "step 7 exceeds max 6 for weekday"},
      {"reversed_range", "5-1 * * * *", "range 5-1 out of bounds 0-59 for minute"},
      {"range_below_minimum", "* * 0-5 * *", "range 0-5 out of bounds 1-31 for day"},
      {"range_above_maximum", "* * * 1-13 *", "range 1-13 out of bounds 1-12 for month"},
      {"empty_step", "1/ * * * *", "invalid step '' in minute"},
      {"word_step", "*/x * * * *", "invalid step 'x' in minute"},
      {"step_beyond_32_bits", "*/4294967296 * * * *", "invalid step '4294967296' in minute"},
      {"second_slash_in_step", "*/5/2 * * * *", "invalid step '5/2' in minute"},
      {"zero_step", "* */0 * * *", "step must be > 0 in hour"},
      {"zero_step_reported_before_bad_base", "x/0 * * * *", "step must be > 0 in minute"},
      {"empty_part_between_commas", "1,,2 * * * *", "invalid value '' in minute"},
      {"trailing_comma", "1, * * * *", "invalid value '' in minute"},
      {"range_with_two_dashes", "1-2-3 * * * *", "invalid value '2-3' in minute"},
      {"range_left_not_number", "a-5 * * * *", "invalid value 'a' in minute"},
      {"range_right_not_number", "5-b * * * *", "invalid value 'b' in minute"},
      {"negative_value", "-5 * * * *", "invalid value '' in minute"},
      {"star_range", "*-5 * * * *", "invalid value '*' in minute"},
      {"weekday_name", "* * * * MON", "invalid value 'MON' in weekday"},
      {"month_name", "* * * JAN *", "invalid value 'JAN' in month"},
      {"lone_plus", "+ * * * *", "invalid value '+' in minute"},
      {"double_plus", "++5 * * * *", "invalid value '++5' in minute"},
      {"value_beyond_32_bits", "4294967296 * * * *", "invalid value '4294967296' in minute"},
      {"largest_32_bit_value", "4294967295 * * * *",
       "value 4294967295 out of range 0-59 for minute"},
      {"weekday_seven", "* * * * 7", "value 7 out of range 0-6 for weekday"},
      {"day_zero", "* * 0 * *", "value 0 out of range 1-31 for day"},
      {"hour_24", "* 24 * * *", "value 24 out of range 0-23 for hour"},
      {"first_failing_field_wins", "60 * * * MON", "value 60 out of range 0-59 for minute"},
      {"first_failing_part_wins", "1,99,x * * * *", "value 99 out of range 0-59 for minute"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto schedule = CronSchedule::parse(row.text);
    // Stops the test here if a row is accepted, because there would be no error to read.
    ASSERT_FALSE(schedule) << "accepted";
    EXPECT_EQ(schedule.error().to_string(), row.message);
  }
}

}  // namespace
}  // namespace vesk::runtime::cron
