#include "platform/time/utc_time.h"

namespace vesk::platform::time {

UtcTime UtcTime::from(SysTime t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  return {seconds, static_cast<std::uint32_t>((t - seconds).count())};
}

std::optional<SysTime> UtcTime::to_sys_time() const {
  using std::chrono::nanoseconds;
  constexpr std::int64_t max_seconds = nanoseconds::max().count() / 1'000'000'000;
  constexpr std::int64_t min_seconds = nanoseconds::min().count() / 1'000'000'000;
  const std::int64_t secs = seconds.time_since_epoch().count();
  // The bounds are one second inside the exact limits, which keeps the sum below from
  // overflowing whatever the nanoseconds.
  if (secs >= max_seconds || secs <= min_seconds) return std::nullopt;
  return SysTime(nanoseconds(secs * 1'000'000'000 + nanos));
}

}  // namespace vesk::platform::time
