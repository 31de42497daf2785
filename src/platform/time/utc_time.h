#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

#include "platform/time/clock.h"

namespace vesk::platform::time {

// An instant in UTC to the nanosecond, over every year that four digits can write (a SysTime
// reaches only 1678 to 2261). Parsed timestamps come back as this type.
struct UtcTime {
  std::chrono::sys_seconds seconds;  // whole seconds since the epoch, rounded down
  std::uint32_t nanos = 0;           // 0 to 999'999'999, after `seconds`

  static UtcTime from(SysTime t);
  // The same instant as a SysTime, or nullopt when it lies outside a SysTime's range.
  std::optional<SysTime> to_sys_time() const;

  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

}  // namespace vesk::platform::time
