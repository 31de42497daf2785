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
      [this] { requests_.request_stop(); });
  return lock_.acquire(name, ttl, execution_id);
}

std::expected<void, runtime::storage::StorageError> InterruptibleSyncLock::release(
    std::string_view name, std::string_view execution_id) const {
  // Counted from now once the second has come, so that the release is sent all the same.
  const std::uint64_t number =
      std::max(interrupts_before_ + 2, platform::process::host_interrupts_announced() + 1);
  const std::stop_callback end_requests(platform::process::host_interrupt_number(number),
                                        [this] { requests_.request_stop(); });
  return lock_.release(name, execution_id);
}

std::size_t InterruptibleSyncLock::release_unanswered(
    std::optional<platform::time::MonoTime> start_by, const std::stop_token& stop) const {
  const std::stop_callback end_requests(stop, [this] { requests_.request_stop(); });
  return lock_.release_unanswered(start_by, stop);
}

}  // namespace vesk::interface::sync
