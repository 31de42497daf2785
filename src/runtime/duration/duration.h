#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/duration/duration_error.h"

namespace vesk::runtime::duration {

// A span of time kept both as the text the user wrote ("30m", "1h 30m") and as the span that
// text denotes. Writers write the text, so a duration reads back exactly as it was typed;
// timing uses the span. Two durations compare by their spans only ("90s" equals "1m 30s").
//
// Text grammar: "0" alone, or one or more items, each a number (digits, optionally a point and
// more digits) followed by a case-sensitive unit word ("ns", "us"/"µs", "ms", "s", "m", "h", "d",
// "w", "M" for months of 30.44 days, "y" for years of 365.25 days, and their long forms). White
// space is ignored around items, between digits and between a number and its unit; items may
// also be written back to back ("1h30m").
class Duration {
 public:
  // The duration that `text` denotes, keeping `text` unchanged, or the parser's refusal.
  static std::expected<Duration, DurationError> parse(std::string_view text);

  // A span of whole seconds, its text the standard formatting: "0s" for zero, else the non-zero
  // components among years, months, days, hours, minutes and seconds joined by one space
  // ("1h 1m 1s", "1day", "2years").
  static Duration from_secs(std::uint64_t seconds);
  // The span `span` (a negative one is zero), its text the standard formatting of that span
  // (format_span), which parses back to the same span: the inverse of as_nanoseconds.
  static Duration from_nanos(std::chrono::nanoseconds span);

  const std::string& text() const { return text_; }

  // The exact span: whole seconds, and nanoseconds below one second (0 to 999'999'999).
  std::uint64_t secs() const { return secs_; }
  std::uint32_t subsec_nanos() const { return nanos_; }

  // The span as a chrono duration for timers and arithmetic. Saturates at the type's maximum
  // (about 292 years), far beyond any timeout or interval that can matter.
  std::chrono::nanoseconds as_nanoseconds() const;

  friend bool operator==(const Duration& a, const Duration& b) {
    return a.secs_ == b.secs_ && a.nanos_ == b.nanos_;
  }
  friend std::strong_ordering operator<=>(const Duration& a, const Duration& b) {
    if (auto order = a.secs_ <=> b.secs_; order != 0) return order;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  Duration(std::string text, std::uint64_t secs, std::uint32_t nanos)
      : text_(std::move(text)), secs_(secs), nanos_(nanos) {}

  std::string text_;
  std::uint64_t secs_;
  std::uint32_t nanos_;
};

// The standard formatting of a span, the text that `Duration::from_secs` gives whole seconds;
// below the second it adds "ms", "us" and "ns" components.
std::string format_span(std::uint64_t secs, std::uint32_t nanos);

}  // namespace vesk::runtime::duration
