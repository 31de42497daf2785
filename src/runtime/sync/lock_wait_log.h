#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/time/clock.h"

// What a sync records while its asset's sync lock is held elsewhere: an event per attempt, and a
// `sync_logs` row per attempt in the log database of a state directory under the lock execution
// id, stage "lock_retry_{attempt}", both times the moment of the record. Each row goes through a
// log store of its own (log::open_state_log_store, closed again). A row that cannot be written is
// only logged: WARN "failed to open log store for lock skip log" or "failed to write lock skip
// log", with the field `error`. Every event goes under `log_target`, the target of the module
// that holds the lock.
namespace vesk::runtime::sync {

// Where the attempts that find the lock held are recorded.
struct LockWaitLog {
  std::filesystem::path state_dir;  // the rows go to its "logs.db"
  // Dates the rows; borrowed, outlives every sync that records here.
  const platform::time::Clock* clock = &platform::time::system_clock();
};

// An attempt found the lock of `asset` held: INFO "lock held, waiting" with the fields `sync_ref`
// and `asset` (both the asset), `attempt` and `max_attempts`, and a row of sync type "waiting".
void log_lock_wait(const LockWaitLog& log, std::string_view asset, std::string_view lock_id,
                   std::uint32_t attempt, std::uint32_t max_attempts, std::string_view log_target);

// Every attempt found the lock held: WARN "skipping sync, lock unavailable" with the fields
// `asset`, `sync_ref` (the asset) and `attempts` (= max_attempts), and a row of sync type
// "skipped" for the last attempt ("lock_retry_0" when none was made), which takes the place of
// that attempt's waiting row (LogStore::write_sync_lock_skip).
void log_lock_exhausted(const LockWaitLog& log, std::string_view asset, std::string_view lock_id,
                        std::uint32_t max_attempts, std::string_view log_target);

}  // namespace vesk::runtime::sync
