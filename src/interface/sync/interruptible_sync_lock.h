#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/time/monotonic_clock.h"
#include "runtime/storage/lock/lock_info.h"
#include "runtime/storage/lock/sync_lock.h"
#include "runtime/storage/storage_error.h"

namespace vesk::interface::sync {

// The one-shot sync's lock, whose bucket requests the call's second Ctrl-C ends. A person who
// presses Ctrl-C twice wants the call to end now, not once a bucket that holds a request lets go
// of it; yet a lock the sync holds must still be released, or it would stand for its whole
// time-to-live. So the Ctrl-Cs end requests only while one is under way:
//  - acquire: the call's second Ctrl-C ends it (a create so cut short may still land: it is
//    counted by release_unanswered like any unanswered create);
//  - release: the call's second Ctrl-C ends it, or, when that has come already (during the
//    stages, say), the next one, so that the release is still sent once;
//  - release_unanswered: its own `stop` (the guard hands it the second Ctrl-C) ends its request.
// Ending a request requests `requests`, the stop of every request of the lock's client, which
// stays requested: no request is sent after it, so nothing but the unanswered locks' account is
// left to do then. Between the calls (while the lock is held) no Ctrl-C touches the bucket.
// Since the second Ctrl-C skips the wait for the unanswered locks, a request that fails once it
// has come is not said to be tried again later (SyncLock::forgo_later_rounds).
class InterruptibleSyncLock final : public runtime::storage::lock::SyncLock {
 public:
  // `lock` and `requests` are borrowed and must outlive this; `requests` is the stop the lock's
  // client was built with. `interrupts_before` counts the host's interrupts announced before the
  // call (platform::process::host_interrupts_announced).
  InterruptibleSyncLock(const SyncLock& lock, std::stop_source& requests,
                        std::uint64_t interrupts_before)
      : lock_(lock), requests_(requests), interrupts_before_(interrupts_before) {}

  std::expected<bool, runtime::storage::StorageError> acquire(
      std::string_view name, runtime::storage::lock::LockTtl ttl,
      std::string_view execution_id) const override;
  std::expected<void, runtime::storage::StorageError> release(
      std::string_view name, std::string_view execution_id) const override;
  std::size_t release_unanswered(std::optional<platform::time::MonoTime> start_by,
                                 const std::stop_token& stop) const override;
  std::optional<platform::time::MonoTime> unanswered_settled_by() const override {
    return lock_.unanswered_settled_by();
  }
  void forgo_later_rounds() const override { lock_.forgo_later_rounds(); }
  std::string address(std::string_view name) const override { return lock_.address(name); }

 private:
  // What a Ctrl-C that ends the requests does: no round follows, and the requests end.
  void end_requests_now() const;

  const SyncLock& lock_;
  std::stop_source& requests_;
  std::uint64_t interrupts_before_;
};

}  // namespace vesk::interface::sync
