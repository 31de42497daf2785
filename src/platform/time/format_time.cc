#include "platform/time/format_time.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <iterator>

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

}  // namespace

std::string format_utc_timestamp(const UtcTime& t) {
  const Civil c = civil(t);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (t.nanos == 0) {
    // whole second: no fraction
  } else if (t.nanos % 1'000'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:03}", t.nanos / 1'000'000);
  } else if (t.nanos % 1'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:06}", t.nanos / 1'000);
  } else {
    fmt::format_to(std::back_inserter(out), ".{:09}", t.nanos);
  }
  out += "+00:00";
  return out;
}

std::string format_utc_timestamp(SysTime t) { return format_utc_timestamp(UtcTime::from(t)); }

std::string format_compact_millis(const UtcTime& t) {
  const Civil c = civil(t);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:03}Z", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, t.nanos / 1'000'000);
}

std::string format_compact_millis(SysTime t) { return format_compact_millis(UtcTime::from(t)); }

std::string format_micros_z(const UtcTime& t) {
  const Civil c = civil(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, t.nanos / 1'000);
}

std::string format_micros_z(SysTime t) { return format_micros_z(UtcTime::from(t)); }

}  // namespace vesk::platform::time
