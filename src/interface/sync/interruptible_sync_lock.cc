#include "interface/sync/interruptible_sync_lock.h"

#include <algorithm>

#include "platform/process/host_interrupts.h"

namespace vesk::interface::sync {
namespace {

// Ends every request of the lock's client once `token` is stopped, for as long as it lives.
class EndRequestsOn {
 public:
  EndRequestsOn(const std::stop_token& token, std::stop_source& requests)
      : callback_(token, Stop{&requests}) {}

 private:
  struct Stop {
    std::stop_source* requests;
    void operator()() const { requests->request_stop(); }
  };
  std::stop_callback<Stop> callback_;
};

}  // namespace

std::expected<bool, runtime::storage::StorageError> InterruptibleSyncLock::acquire(
    std::string_view name, runtime::storage::lock::LockTtl ttl,
    std::string_view execution_id) const {
  const EndRequestsOn second(platform::process::host_interrupt_number(interrupts_before_ + 2),
                             requests_);
  return lock_.acquire(name, ttl, execution_id);
}

std::expected<void, runtime::storage::StorageError> InterruptibleSyncLock::release(
    std::string_view name, std::string_view execution_id) const {
  // Counted from now once the second has come, so that the release is sent all the same.
  const std::uint64_t number =
      std::max(interrupts_before_ + 2, platform::process::host_interrupts_announced() + 1);
  const EndRequestsOn next(platform::process::host_interrupt_number(number), requests_);
  return lock_.release(name, execution_id);
}

std::size_t InterruptibleSyncLock::release_unanswered(
    std::optional<platform::time::MonoTime> start_by, const std::stop_token& stop) const {
  const EndRequestsOn stopped(stop, requests_);
  return lock_.release_unanswered(start_by, stop);
}

}  // namespace vesk::interface::sync
