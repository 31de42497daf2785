/*
 * Supplies the shared wall clock and turns its readings into plain numbers. The conversions test
 * for a negative count before casting to unsigned, where it would wrap to a huge value.
 */
#include "platform/time/clock.h"

namespace vesk::platform::time {
namespace {

class SystemClock final : public Clock {
 public:
  SysTime now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
};

}  // namespace

const Clock& system_clock() {
  // Process-wide and immutable: it holds no state, so sharing it needs no synchronisation.
  static const SystemClock clock;
  return clock;
}

std::uint64_t epoch_seconds(SysTime t) {
  const auto count = t.time_since_epoch().count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count) / 1'000'000'000;
}

double epoch_seconds_f64(SysTime t) {
  const auto count = t.time_since_epoch().count();
  if (count < 0) return 0.0;
  const auto nanos = static_cast<std::uint64_t>(count);
  // Splitting first keeps the whole seconds exact: a present-day nanosecond count is beyond 2^53,
  // up to which a double holds every integer.
  return static_cast<double>(nanos / 1'000'000'000) +
         static_cast<double>(nanos % 1'000'000'000) / 1e9;
}

std::uint64_t epoch_nanos(SysTime t) {
  const auto count = t.time_since_epoch().count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace vesk::platform::time
