#include "runtime/serve/reconciler/lock_log.h"

#include <string>

#include "platform/log/logger.h"
#include "platform/time/format_time.h"
#include "runtime/log/log_store.h"
#include "runtime/log/state_log_store.h"
#include "runtime/serve/reconciler/task_context.h"

namespace vesk::runtime::serve::reconciler {
namespace {

namespace logging = platform::log;

}  // namespace

void write_lock_log(const std::filesystem::path& state_dir, std::string_view lock_id,
                    std::string_view asset, std::uint32_t attempt, LockRow row,
                    std::string_view timestamp) {
  auto store = log::open_state_log_store(state_dir);
  if (!store) {
    logging::warn(kLogTarget, "failed to open log store for lock skip log",
                  {{"error", store.error()}});
    return;
  }
  auto written = row == LockRow::waiting
                     ? store->write_sync_lock_log(lock_id, asset, attempt, "waiting", timestamp)
                     : store->write_sync_lock_skip(lock_id, asset, attempt, timestamp);
  if (!written) {
    logging::warn(kLogTarget, "failed to write lock skip log", {{"error", written.error()}});
  }
}

void log_lock_wait(const std::filesystem::path& state_dir, std::string_view sync_ref,
                   std::string_view asset, std::string_view lock_id, std::uint32_t attempt,
                   const LockSettings& settings, const platform::time::Clock& clock) {
  const std::string now = platform::time::format_utc_timestamp(clock.now());
  logging::info(kLogTarget, "lock held, waiting",
                {{"sync_ref", sync_ref},
                 {"asset", asset},
                 {"attempt", attempt},
                 {"max_attempts", settings.max_attempts}});
  write_lock_log(state_dir, lock_id, asset, attempt, LockRow::waiting, now);
}

void log_lock_exhausted(const std::filesystem::path& state_dir, std::string_view sync_ref,
                        std::string_view asset, std::string_view lock_id,
                        const LockSettings& settings, const platform::time::Clock& clock) {
  logging::warn(kLogTarget, "skipping sync, lock unavailable",
                {{"asset", asset}, {"sync_ref", sync_ref}, {"attempts", settings.max_attempts}});
  const std::string now = platform::time::format_utc_timestamp(clock.now());
  write_lock_log(state_dir, lock_id, asset, settings.max_attempts, LockRow::skipped, now);
}

void notify_lock_skipped(notify::Notifier* notifier, std::string_view asset,
                         std::string_view sync_ref) {
  if (notifier == nullptr) return;
  const notify::NotifyEvent event{
      notify::NotifyEvent::SyncSkipped{std::string(asset), std::string(sync_ref)}};
  auto sent = notifier->notify(event);
  if (!sent) logging::warn(kLogTarget, "notification failed", {{"error", sent.error()}});
}

}  // namespace vesk::runtime::serve::reconciler
