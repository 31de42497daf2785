#include "platform/time/parse_rfc3339.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace vesk::platform::time {
namespace {

// A cursor over the text. Each read consumes what it accepts; the first refusal is kept and
// every later read does nothing, so a caller checks `error()` once at the end.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  // Exactly `width` ASCII digits, their value checked against [min, max].
  int number(std::size_t width, int min, int max) {
    if (error_) return 0;
    if (rest_.size() < width) return refuse(TimeError::TooShort{});
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') return refuse(TimeError::Invalid{});
      value = value * 10 + (c - '0');
    }
    rest_.remove_prefix(width);
    if (value < min || value > max) return refuse(TimeError::OutOfRange{});
    return value;
  }

  // One character out of `accepted`.
  char one_of(std::string_view accepted) {
    if (error_) return '\0';
    if (rest_.empty()) return static_cast<char>(refuse(TimeError::TooShort{}));
    const char c = rest_.front();
    if (accepted.find(c) == std::string_view::npos) {
      return static_cast<char>(refuse(TimeError::Invalid{}));
    }
    rest_.remove_prefix(1);
    return c;
  }

  // One or more digits after a point, as nanoseconds; digits past the ninth are dropped.
  std::uint32_t fraction() {
    if (error_) return 0;
    std::uint32_t nanos = 0;
    std::size_t digits = 0;
    while (!rest_.empty() && rest_.front() >= '0' && rest_.front() <= '9') {
      if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(rest_.front() - '0');
      ++digits;
      rest_.remove_prefix(1);
    }
    if (digits == 0) {
      return static_cast<std::uint32_t>(rest_.empty() ? refuse(TimeError::TooShort{})
                                                      : refuse(TimeError::Invalid{}));
    }
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    return nanos;
  }

  bool next_is(char c) const { return !error_ && !rest_.empty() && rest_.front() == c; }

  void expect_end() {
    if (!error_ && !rest_.empty()) refuse(TimeError::TooLong{});
  }

  const std::optional<TimeError>& error() const { return error_; }

 private:
  template <typename Variant>
  int refuse(Variant variant) {
    error_ = TimeError{variant};
    return 0;
  }

  std::string_view rest_;
  std::optional<TimeError> error_;
};

// The instants that four-digit years hold: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z.
constexpr UtcTime earliest{std::chrono::sys_days(std::chrono::year(0) / 1 / 1), 0};
constexpr UtcTime latest{
    std::chrono::sys_days(std::chrono::year(9999) / 12 / 31) + std::chrono::seconds(86'399),
    999'999'999};

}  // namespace

std::expected<UtcTime, TimeError> parse_rfc3339(std::string_view text) {
  Scanner in(text);
  const int year = in.number(4, 0, 9999);
  in.one_of("-");
  const int month = in.number(2, 1, 12);
  in.one_of("-");
  const int day = in.number(2, 1, 31);
  in.one_of("Tt ");
  const int hour = in.number(2, 0, 23);
  in.one_of(":");
  const int minute = in.number(2, 0, 59);
  in.one_of(":");
  const int second = in.number(2, 0, 60);
  std::uint32_t nanos = 0;
  if (in.next_is('.')) {
    in.one_of(".");
    nanos = in.fraction();
  }
  int offset_minutes = 0;
  const char zone = in.one_of("Zz+-");
  if (zone == '+' || zone == '-') {
    const int offset_hours = in.number(2, 0, 23);
    in.one_of(":");
    offset_minutes = offset_hours * 60 + in.number(2, 0, 59);
    if (zone == '-') offset_minutes = -offset_minutes;
  }
  in.expect_end();
  if (in.error()) return std::unexpected(*in.error());

  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::unexpected(TimeError{TimeError::OutOfRange{}});
  const std::chrono::sys_seconds local = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                                         std::chrono::minutes(minute) +
                                         std::chrono::seconds(second);
  const UtcTime instant{local - std::chrono::minutes(offset_minutes), nanos};
  // An offset or a leap second may carry the instant out of the four-digit years
  // ("0000-01-01T00:00:00+01:00"), where no timestamp could write it back.
  if (instant < earliest || instant > latest) {
    return std::unexpected(TimeError{TimeError::OutOfRange{}});
  }
  return instant;
}

}  // namespace vesk::platform::time
