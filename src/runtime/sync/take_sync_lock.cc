#include "runtime/sync/take_sync_lock.h"

#include <chrono>
#include <utility>

#include "platform/task/timer.h"
#include "platform/time/monotonic_clock.h"

namespace vesk::runtime::sync {
namespace {

// Sleeps `seconds` (an absurd number as long as a deadline can be) unless `stop` comes first;
// false when it did.
bool pause(std::uint64_t seconds, std::stop_token stop) {
  constexpr std::uint64_t longest =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count();
  const std::chrono::nanoseconds span =
      seconds >= longest ? std::chrono::nanoseconds::max()
                         : std::chrono::nanoseconds(std::chrono::seconds(seconds));
  const platform::time::MonoTime until =
      platform::time::saturating_add(platform::time::monotonic_clock().now(), span);
  return platform::task::sleep_until(until, std::move(stop));
}

}  // namespace

SyncError sync_cancelled() { return SyncError{SyncError::Io{"Operation canceled"}}; }

std::expected<void, SyncError> take_sync_lock(const SyncLockPlan& plan) {
  // Counted wider than the setting, so that the largest number of attempts cannot wrap around.
  for (std::uint64_t next = 1; next <= plan.max_attempts; ++next) {
    const auto attempt = static_cast<std::uint32_t>(next);
    // A lock taken now would only be given back, and each request to a bucket that has stopped
    // answering holds the shutdown up.
    if (plan.stop.stop_requested()) return std::unexpected(sync_cancelled());
    auto acquired = plan.lock->acquire(plan.name, plan.ttl, plan.holder_id);
    if (!acquired) {
      return std::unexpected(SyncError{SyncError::LockStorage{std::move(acquired.error())}});
    }
    if (*acquired) return {};
    if (plan.stop.stop_requested()) return std::unexpected(sync_cancelled());
    if (plan.wait_log) {
      log_lock_wait(*plan.wait_log, plan.name, plan.holder_id, attempt, plan.max_attempts,
                    plan.log_target);
    }
    if (attempt < plan.max_attempts && !pause(plan.retry_interval_secs, plan.stop)) {
      return std::unexpected(sync_cancelled());
    }
  }
  if (plan.stop.stop_requested()) return std::unexpected(sync_cancelled());
  if (plan.wait_log) {
    log_lock_exhausted(*plan.wait_log, plan.name, plan.holder_id, plan.max_attempts,
                       plan.log_target);
  }
  return std::unexpected(SyncError{SyncError::LockNotAcquired{plan.name}});
}

}  // namespace vesk::runtime::sync
