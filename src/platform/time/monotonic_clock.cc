#include "platform/time/monotonic_clock.h"

namespace vesk::platform::time {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  MonoTime now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now());
  }
};

}  // namespace

const MonotonicClock& monotonic_clock() {
  // Process-wide and immutable: it holds no state, so sharing it needs no synchronisation.
  static const SteadyClock clock;
  return clock;
}

MonoTime saturating_add(MonoTime at, std::chrono::nanoseconds span) {
  if (span <= std::chrono::nanoseconds::zero()) return at;
  if (at > MonoTime::max() - span) return MonoTime::max();
  return at + span;
}

}  // namespace vesk::platform::time
