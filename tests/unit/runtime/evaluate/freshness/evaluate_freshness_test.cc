/*
 * Checks how a query's JSON value is read as a time and how its age is held against a maximum.
 * Both tests freeze the clock at the same instant, so an age is an exact number of seconds, and
 * both walk a table whose rows are reduced to one line of text for comparison. The first table
 * holds values that name a time and end as ready or drifted; the second holds values that name
 * none and must come back as an error quoting the value.
 */
#include "runtime/evaluate/freshness/evaluate_freshness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "support/frozen_clock.h"

namespace vesk::runtime::evaluate::freshness {
namespace {

using duration::Duration;
using nlohmann::json;
using namespace std::chrono;

// 2024-03-05T10:00:00Z, 1709632800 seconds after the epoch.
const platform::time::SysTime frozen_now = sys_days{year{2024} / March / 5} + hours{10};

// Takes the parsed value without a check, so it is meant only for duration texts that parse.
Duration dur(const char* text) { return Duration::parse(text).value(); }

// Folds the three possible results into one string, so a table row needs a single expected text.
// The error is tested first because the status may only be read when there is one. A status that
// is neither ready nor drifted makes std::get throw, which fails the test.
std::string outcome_text(const std::expected<ConditionStatus, EvaluateError>& status) {
  if (!status) return status.error().to_string();
  if (status->is_ready()) return "ready";
  return std::get<ConditionStatus::Drifted>(status->variant).reason;
}

TEST(EvaluateFreshness, AgeAgainstMaxAge) {
  const test_support::FrozenClock clock(frozen_now);
  struct Row {
    const char* name;
    json value;
    const char* max_age;
    const char* expected;  // "ready", the drift reason, or the error's text
  };
  // The limit itself still counts as ready: 1709632800 - 1709629200 is exactly 3600. Fractions of
  // a number count in the comparison but are rounded in the message: 1709629199.6 gives an age of
  // 3600.4s, within 3600.5s, while 1709629199.4 gives 3600.6s, shown as 3601s. A NaN age must
  // drift, although any ordered comparison with it is false.
  const Row rows[] = {
      {"exactly_max_age_is_ready", "2024-03-05T09:00:00Z", "1h", "ready"},
      {"one_second_over", "2024-03-05T08:59:59Z", "1h", "last updated 3601s ago, max age is 3600s"},
      {"fraction_of_timestamp_dropped", "2024-03-05T08:59:59.900Z", "1h",
       "last updated 3601s ago, max age is 3600s"},
      {"offset_applied", "2024-03-05T10:59:59+02:00", "1h",
       "last updated 3601s ago, max age is 3600s"},
      {"lower_case_separators", "2024-03-05t09:00:00z", "1h", "ready"},
      {"future_is_ready", "2030-01-01T00:00:00Z", "1s", "ready"},
      {"epoch_seconds_number", 1709629200, "1h", "ready"},
      {"epoch_seconds_number_over", 1709629199, "1h", "last updated 3601s ago, max age is 3600s"},
      {"negative_number", -1, "1h", "last updated 1709632801s ago, max age is 3600s"},
      {"largest_unsigned_number", json(18446744073709551615ull), "1h", "ready"},
      {"float_number_rounded_age", 1709629199.4, "1h", "last updated 3601s ago, max age is 3600s"},
      {"max_age_fraction_counts", 1709629199.6, "1h 500ms", "ready"},
      {"max_age_fraction_not_shown", 1709629199, "1h 500ms",
       "last updated 3601s ago, max age is 3600s"},
      {"numeric_text", "1709629200", "1h", "ready"},
      {"numeric_text_exponent", "1.7096292e9", "1h", "ready"},
      {"numeric_text_plus_sign", "+1709629199", "1h", "last updated 3601s ago, max age is 3600s"},
      {"numeric_text_fraction_only", ".5", "1h", "last updated 1709632800s ago, max age is 3600s"},
      {"text_infinity_is_ready", "inf", "1h", "ready"},
      {"text_minus_infinity", "-Infinity", "1h", "last updated infs ago, max age is 3600s"},
      {"text_nan_drifts", "NaN", "1h", "last updated NaNs ago, max age is 3600s"},
      {"text_overflowing_number", "-1e400", "1h", "last updated infs ago, max age is 3600s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome_text(evaluate_freshness(row.value, dur(row.max_age), clock)), row.expected);
  }
}

TEST(EvaluateFreshness, ValuesThatNameNoTimeFail) {
  const test_support::FrozenClock clock(frozen_now);
  struct Row {
    const char* name;
    json value;
    const char* shown;  // the value as the message shows it
  };
  // Numeric text is taken strictly: no blanks, second sign, digit separators, hexadecimal or NaN
  // payload. A date needs both a time and an offset. Strings are shown with their JSON quotes.
  const Row rows[] = {
      {"date_time_without_offset", "2024-03-05T09:00:00", R"("2024-03-05T09:00:00")"},
      {"date_only", "2024-03-05", R"("2024-03-05")"},
      {"blank_around_number", " 1709629200", R"(" 1709629200")"},
      {"two_signs", "+-1", R"("+-1")"},
      {"digit_separators", "1_000", R"("1_000")"},
      {"hexadecimal", "0x10", R"("0x10")"},
      {"nan_with_payload", "nan(1)", "\"nan(1)\""},
      {"empty_text", "", R"("")"},
      {"null", nullptr, "null"},
      {"boolean", true, "true"},
      {"array", json::array({1709629200}), "[1709629200]"},
      {"object", json{{"at", 1}}, R"({"at":1})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome_text(evaluate_freshness(row.value, dur("1h"), clock)),
              std::string("unexpected query result: Freshness condition must return a timestamp "
                          "(RFC3339 string or Unix epoch seconds), got: ") +
                  row.shown);
  }
}

}  // namespace
}  // namespace vesk::runtime::evaluate::freshness
