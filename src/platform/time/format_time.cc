/*
 * Renders UTC instants as text in three layouts. Each layout splits the instant into calendar
 * fields through `civil` and then writes them; the SysTime overloads convert to UtcTime first and
 * share that path. The record layout fills a stack buffer by hand, while the other two go through
 * fmt.
 */
#include "platform/time/format_time.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace vesk::platform::time {
namespace {

struct Civil {
  int year;
  unsigned month;
  unsigned day;
  std::int64_t hour;
  std::int64_t minute;
  std::int64_t second;
};

Civil civil(const UtcTime& t) {
  // Floor, not truncation, keeps the time of day non-negative before the epoch: -1 second gives
  // the day before it and 23:59:59.
  const auto day = std::chrono::floor<std::chrono::days>(t.seconds);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(t.seconds - day);
  return {static_cast<int>(date.year()),
          static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()),
          time.hours().count(),
          time.minutes().count(),
          time.seconds().count()};
}

// Writes `value` as exactly `width` decimal digits (REQUIRES: value < 10^width).
char* put_digits(char* out, std::uint64_t value, int width) {
  // Filling from the right pads with zeros: 7 at width 3 gives "007".
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

}  // namespace

std::string format_utc_timestamp(const UtcTime& t) {
  // Written by hand: serve formats a few timestamps for every evaluation.
  const Civil c = civil(t);
  // Room for the longest result: 11 for the year, 15 for the rest of the date and time, 10 for the
  // fraction and 6 for the offset make 42.
  char text[48];
  char* end = text;
  if (c.year >= 0 && c.year <= 9999) {
    end = put_digits(end, static_cast<std::uint64_t>(c.year), 4);
  } else {
    end = fmt::format_to_n(end, 12, "{:04}", c.year).out;  // at most 11 characters
  }
  *end++ = '-';
  end = put_digits(end, c.month, 2);
  *end++ = '-';
  end = put_digits(end, c.day, 2);
  *end++ = 'T';
  end = put_digits(end, static_cast<std::uint64_t>(c.hour), 2);
  *end++ = ':';
  end = put_digits(end, static_cast<std::uint64_t>(c.minute), 2);
  *end++ = ':';
  end = put_digits(end, static_cast<std::uint64_t>(c.second), 2);
  // The fewest fraction digits that hold the time: none, milli-, micro- or nanoseconds.
  if (t.nanos != 0) {
    *end++ = '.';
    // The coarsest unit is tried first: 120'000'000 gives ".120", 120'500'000 gives ".120500".
    if (t.nanos % 1'000'000 == 0) {
      end = put_digits(end, t.nanos / 1'000'000, 3);
    } else if (t.nanos % 1'000 == 0) {
      end = put_digits(end, t.nanos / 1'000, 6);
    } else {
      end = put_digits(end, t.nanos, 9);
    }
  }
  for (const char ch : std::string_view("+00:00")) *end++ = ch;
  return std::string(text, end);
}

std::string format_utc_timestamp(SysTime t) { return format_utc_timestamp(UtcTime::from(t)); }

std::string format_compact_millis(const UtcTime& t) {
  const Civil c = civil(t);
  // Zero-padded fixed widths make text order match time order for years 0 to 9999.
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:03}Z", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, t.nanos / 1'000'000);
}

std::string format_compact_millis(SysTime t) { return format_compact_millis(UtcTime::from(t)); }

std::string format_micros_z(const UtcTime& t) {
  const Civil c = civil(t);
  // Integer division cannot carry into the seconds: 999'999'999 prints as ".999999".
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, t.nanos / 1'000);
}

std::string format_micros_z(SysTime t) { return format_micros_z(UtcTime::from(t)); }

}  // namespace vesk::platform::time
