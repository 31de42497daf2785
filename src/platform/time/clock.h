#pragma once

#include <chrono>
#include <cstdint>

namespace vesk::platform::time {

// A wall-clock reading: nanoseconds since the Unix epoch, UTC (years 1678 to 2261).
using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The source of "now" for everything that stamps, schedules or expires by wall-clock time.
// Code takes a `const Clock&` so that tests can freeze or step time; production code passes
// `system_clock()`.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime now() const = 0;
};

// The system's wall clock. Stateless, so one shared instance serves every thread.
const Clock& system_clock();

// Whole seconds since the epoch; 0 when `t` lies before the epoch.
std::uint64_t epoch_seconds(SysTime t);

// Seconds since the epoch with their fraction (whole seconds plus nanoseconds / 1e9); 0 when `t`
// lies before the epoch.
double epoch_seconds_f64(SysTime t);

// Nanoseconds since the epoch; 0 when `t` lies before the epoch.
std::uint64_t epoch_nanos(SysTime t);

}  // namespace vesk::platform::time
