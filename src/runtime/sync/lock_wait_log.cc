/*
 * Records that a sync found its asset's lock held, both as a log event and as a row in the log
 * database. The two public functions date the row with the borrowed clock and pass it to one
 * shared writer. Nothing is returned, so a database failure shows up only as a further warning.
 */
#include "runtime/sync/lock_wait_log.h"

#include <string>

#include "platform/log/logger.h"
#include "platform/time/format_time.h"
#include "runtime/log/log_store.h"
#include "runtime/log/state_log_store.h"

namespace vesk::runtime::sync {
namespace {

namespace logging = platform::log;

// Selects the store call in write_lock_log: a waiting row is written as such, while a skipped row
// replaces the waiting row of the same attempt.
enum class LockRow {
  waiting,  // an attempt found the lock held
  skipped,  // every attempt found it held: the sync is given up
};

void write_lock_log(const std::filesystem::path& state_dir, std::string_view lock_id,
                    std::string_view asset, std::uint32_t attempt, LockRow row,
                    std::string_view timestamp, std::string_view log_target) {
  // The store is local to this call, so no database handle stays open while the sync waits for its
  // next attempt.
  auto store = log::open_state_log_store(state_dir);
  if (!store) {
    logging::warn(log_target, "failed to open log store for lock skip log",
                  {{"error", store.error()}});
    return;
  }
  auto written = row == LockRow::waiting
                     ? store->write_sync_lock_log(lock_id, asset, attempt, "waiting", timestamp)
                     : store->write_sync_lock_skip(lock_id, asset, attempt, timestamp);
  if (!written) {
    logging::warn(log_target, "failed to write lock skip log", {{"error", written.error()}});
  }
}

}  // namespace

void log_lock_wait(const LockWaitLog& log, std::string_view asset, std::string_view lock_id,
                   std::uint32_t attempt, std::uint32_t max_attempts, std::string_view log_target) {
  // Held in a named string because write_lock_log takes only a view of it, which must stay valid
  // until the row is written.
  const std::string now = platform::time::format_utc_timestamp(log.clock->now());
  // The event is emitted before the database is touched, so it appears even when the row cannot be
  // written.
  logging::info(log_target, "lock held, waiting",
                {{"sync_ref", asset},
                 {"asset", asset},
                 {"attempt", attempt},
                 {"max_attempts", max_attempts}});
  write_lock_log(log.state_dir, lock_id, asset, attempt, LockRow::waiting, now, log_target);
}

void log_lock_exhausted(const LockWaitLog& log, std::string_view asset, std::string_view lock_id,
                        std::uint32_t max_attempts, std::string_view log_target) {
  logging::warn(log_target, "skipping sync, lock unavailable",
                {{"asset", asset}, {"sync_ref", asset}, {"attempts", max_attempts}});
  const std::string now = platform::time::format_utc_timestamp(log.clock->now());
  // max_attempts doubles as the number of the last attempt: with 3, the row "lock_retry_3" becomes
  // "skipped" while those of attempts 1 and 2 stay "waiting".
  write_lock_log(log.state_dir, lock_id, asset, max_attempts, LockRow::skipped, now, log_target);
}

}  // namespace vesk::runtime::sync
