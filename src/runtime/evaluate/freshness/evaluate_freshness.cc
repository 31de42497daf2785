#include "runtime/evaluate/freshness/evaluate_freshness.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "platform/text/double_range.h"
#include "platform/time/parse_rfc3339.h"
#include "runtime/evaluate/evaluate_boolean.h"

namespace vesk::runtime::evaluate::freshness {
namespace {

// A whole text read as a floating-point number: an optional sign, then digits with an optional
// fraction and exponent, or "inf", "infinity" or "nan" in any letter case. A magnitude beyond the
// range of a double reads as infinity, one below it as zero.
std::optional<double> parse_float_text(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // from_chars would also take a second sign, hexadecimal forms are not asked for, and
  // "nan(...)" is not a number here.
  if (rest.empty() || rest.front() == '+' || rest.front() == '-' ||
      rest.find('(') != std::string_view::npos) {
    return std::nullopt;
  }
  double magnitude = 0;
  const char* end = rest.data() + rest.size();
  auto [ptr, ec] = std::from_chars(rest.data(), end, magnitude, std::chars_format::general);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // The text is a well-formed number whose magnitude a double cannot hold: infinity or zero, as
    // its first significant digit says.
    magnitude =
        platform::text::below_double_range(rest) ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -magnitude : magnitude;
}

// `{:.0}` of the age in the drift reason; "NaN" as the other parts of the system write it.
std::string whole_age_text(double age) {
  if (std::isnan(age)) return "NaN";
  return fmt::format("{:.0f}", age);
}

}  // namespace

std::optional<double> read_timestamp(const nlohmann::json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (auto instant = platform::time::parse_rfc3339(text)) {
      return static_cast<double>(instant->seconds.time_since_epoch().count());
    }
    return parse_float_text(text);
  }
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  if (value.is_number_float()) return value.get<double>();
  return std::nullopt;
}

std::expected<ConditionStatus, EvaluateError> evaluate_freshness(
    nlohmann::json value, const duration::Duration& max_age, const platform::time::Clock& clock) {
  const std::optional<double> timestamp = read_timestamp(value);
  if (!timestamp) {
    return std::unexpected(EvaluateError{EvaluateError::UnexpectedQueryResult{fmt::format(
        "Freshness condition must return a timestamp (RFC3339 string or Unix epoch seconds), got: "
        "{}",
        compact_json_for_message(value))}});
  }
  const double age = platform::time::epoch_seconds_f64(clock.now()) - *timestamp;
  const double limit =
      static_cast<double>(max_age.secs()) + static_cast<double>(max_age.subsec_nanos()) / 1e9;
  if (age <= limit) return ConditionStatus{ConditionStatus::Ready{}};
  return ConditionStatus{ConditionStatus::Drifted{
      fmt::format("last updated {}s ago, max age is {}s", whole_age_text(age), max_age.secs())}};
}

}  // namespace vesk::runtime::evaluate::freshness
