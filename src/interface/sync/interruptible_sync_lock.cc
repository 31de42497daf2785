#include "interface/sync/interruptible_sync_lock.h"

#include <algorithm>
#include <cstdint>
#include <stop_token>

#include "platform/process/host_interrupts.h"

namespace vesk::interface::sync {

std::expected<bool, runtime::storage::StorageError> InterruptibleSyncLock::acquire(
    std::string_view name, runtime::storage::lock::LockTtl ttl,
    std::string_view execution_id) const {
  const std::stop_callback end_requests(
      platform::process::host_interrupt_number(interrupts_before_ + 2),
      [this] { end_requests_now(); });
  return lock_.acquire(name, ttl, execution_id);
}

std::expected<void, runtime::storage::StorageError> InterruptibleSyncLock::release(
    std::string_view name, std::string_view execution_id) const {
  // Counted from now once the second has come, so that the release is sent all the same; no
  // round will try it again then. Should the second come later, it ends the release.
  const std::uint64_t second = interrupts_before_ + 2;
  const std::uint64_t number = std::max(second, platform::process::host_interrupts_announced() + 1);
  if (number > second) lock_.forgo_later_rounds();
  const std::stop_callback end_requests(platform::process::host_interrupt_number(number),
                                        [this] { end_requests_now(); });
  return lock_.release(name, execution_id);
}

std::size_t InterruptibleSyncLock::release_unanswered(
    std::optional<platform::time::MonoTime> start_by, const std::stop_token& stop) const {
  const std::stop_callback end_requests(stop, [this] { end_requests_now(); });
  return lock_.release_unanswered(start_by, stop);
}

void InterruptibleSyncLock::end_requests_now() const {
  // Said first, so that the request the stop cuts short already finds no later round promised.
  lock_.forgo_later_rounds();
  requests_.request_stop();
}

}  // namespace vesk::interface::sync
