#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/time/monotonic_clock.h"

namespace vesk::platform::time {

// A monotonic clock that moves only when told to, for tests and benchmarks that drive deadlines
// by hand. It starts at `start` (by default one day past the clock's zero, so that subtracting a
// little from a reading stays meaningful). Safe to read and step from several threads.
class FakeMonotonicClock final : public MonotonicClock {
 public:
  explicit FakeMonotonicClock(MonoTime start = MonoTime{} + std::chrono::hours(24))
      : nanos_(start.time_since_epoch().count()) {}

  MonoTime now() const override { return MonoTime(std::chrono::nanoseconds(nanos_.load())); }

  // Moves the clock forward by `by`; a negative step is ignored, since the clock never goes back.
  void advance(std::chrono::nanoseconds by) {
    if (by > std::chrono::nanoseconds::zero()) nanos_.fetch_add(by.count());
  }
  // Moves the clock to `at`, unless that lies before the current reading.
  void advance_to(MonoTime at) {
    std::int64_t current = nanos_.load();
    const std::int64_t target = at.time_since_epoch().count();
    while (target > current && !nanos_.compare_exchange_weak(current, target)) {
    }
  }

 private:
  std::atomic<std::int64_t> nanos_;
};

}  // namespace vesk::platform::time
