#pragma once

#include <chrono>

namespace vesk::platform::time {

// A reading of a clock that never goes back: for deadlines, timers and backoff, never for
// records (those take the wall clock, `Clock`). Nanoseconds since an unspecified start, the same
// type as the system's steady clock, so a deadline can be handed to a wait on that clock.
using MonoTime = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;

// The source of "now" for deadlines. Code that schedules takes a `const MonotonicClock&` so that
// tests can step time; production code passes `monotonic_clock()`.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonoTime now() const = 0;
};

// The system's steady clock. Stateless, so one shared instance serves every thread.
const MonotonicClock& monotonic_clock();

// `at + span`, held at the largest representable instant when the sum would overflow, so that
// an absurdly long span gives a deadline far ahead instead of one in the past. A negative span
// counts as zero: a deadline made this way never lies before `at`.
MonoTime saturating_add(MonoTime at, std::chrono::nanoseconds span);

}  // namespace vesk::platform::time
