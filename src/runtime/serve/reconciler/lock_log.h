#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/time/clock.h"
#include "runtime/notify/notifier.h"
#include "runtime/serve/reconciler/lock_settings.h"

// What a sync task records while the asset's sync lock is held elsewhere. The rows go to the log
// database of the state directory named by the project file in the current directory (not the
// one serve was started with; TaskContext::state_dir), each through a log store of its own.
namespace vesk::runtime::serve::reconciler {

enum class LockRow {
  waiting,  // an attempt found the lock held
  skipped,  // every attempt found it held: the sync is given up
};

// One `sync_logs` row of the lock execution `lock_id`: stage "lock_retry_{attempt}", sync type
// "waiting" or "skipped", both times `timestamp`. A skipped row takes the place of the waiting row
// of the same attempt (LogStore::write_sync_lock_skip). The store is opened with
// log::open_state_log_store on `state_dir` and closed again. Failures are only logged: WARN
// "failed to open log store for lock skip log" or "failed to write lock skip log", with the field
// `error`.
void write_lock_log(const std::filesystem::path& state_dir, std::string_view lock_id,
                    std::string_view asset, std::uint32_t attempt, LockRow row,
                    std::string_view timestamp);

// An attempt found the lock held: INFO "lock held, waiting" with the fields `sync_ref`, `asset`,
// `attempt` and `max_attempts`, and a waiting row dated now in `state_dir`.
void log_lock_wait(const std::filesystem::path& state_dir, std::string_view sync_ref,
                   std::string_view asset, std::string_view lock_id, std::uint32_t attempt,
                   const LockSettings& settings, const platform::time::Clock& clock);

// Every attempt found the lock held: WARN "skipping sync, lock unavailable" with the fields
// `asset`, `sync_ref` and `attempts` (= max_attempts), and the skipped row of the last attempt
// ("lock_retry_0" when none was made) dated now in `state_dir`.
void log_lock_exhausted(const std::filesystem::path& state_dir, std::string_view sync_ref,
                        std::string_view asset, std::string_view lock_id,
                        const LockSettings& settings, const platform::time::Clock& clock);

// Posts NotifyEvent::SyncSkipped through `notifier` (nothing without one) and waits for it. A
// failure is only logged: WARN "notification failed" with the field `error`.
void notify_lock_skipped(notify::Notifier* notifier, std::string_view asset,
                         std::string_view sync_ref);

}  // namespace vesk::runtime::serve::reconciler
