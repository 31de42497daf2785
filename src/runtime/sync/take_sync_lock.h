#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "runtime/config/setting.h"
#include "runtime/storage/lock/lock_info.h"
#include "runtime/storage/lock/sync_lock.h"
#include "runtime/sync/lock_wait_log.h"
#include "runtime/sync/sync_error.h"

namespace vesk::runtime::sync {

// The sync lock of one sync, and how the sync takes it. The one-shot sync makes one attempt and
// records nothing; serve's sync task retries, records each wait and can be stopped. The lock's
// limits have no defaults: every plan names them.
struct SyncLockPlan {
  const storage::lock::SyncLock* lock = nullptr;  // borrowed; never null; outlives the sync
  std::string name;                               // the lock's name: the asset's name
  config::Setting<storage::lock::LockTtl> ttl;    // given on every attempt: `lockTtlSeconds`
  // The holder id the lock is taken and released under; the lock execution id of the rows.
  std::string holder_id;
  // The target of every event of the lock: waits, the skip, a failed release (a literal).
  std::string_view log_target;
  config::Setting<std::uint32_t> max_attempts;  // attempts before the sync is given up; 0: none
  config::Setting<std::uint64_t> retry_interval_secs;  // the pause between two attempts
  // Where the attempts that find the lock held are recorded; none: nowhere, and no event.
  std::optional<LockWaitLog> wait_log{};
  // Ends a pause at once; noticed before a wait or the skip is recorded and, once the lock is
  // held, before the stages start.
  std::stop_token stop{};
};

// The error of a sync abandoned before its stages: I/O error "Operation canceled".
SyncError sync_cancelled();

// Takes the lock of `plan`, in attempts 1 to max_attempts: acquire `name` with `ttl` under
// `holder_id`. Acquired: success, and the caller holds the lock (storage::lock::HeldLock releases
// it). Held elsewhere: log_lock_wait to the wait log, then, unless it was the last attempt, a pause
// of retry_interval_secs. Every attempt used (none with max_attempts 0): log_lock_exhausted to the
// wait log, and LockNotAcquired with `name`; the other holder's lock is left untouched.
//
// Errors: a store failure ends the attempts at once with LockStorage holding the storage error
// (no record, no further attempt); a stop (sync_cancelled) ends a pause at once and is
// noticed before each attempt and before a wait or the skip is recorded. Blocks the calling
// thread for the pauses.
std::expected<void, SyncError> take_sync_lock(const SyncLockPlan& plan);

}  // namespace vesk::runtime::sync
