#include "runtime/serve/reconciler/sync_task.h"

#include <chrono>
#include <cstdint>
#include <utility>

#include "platform/id/generate_uuid.h"
#include "platform/task/either_stop.h"
#include "platform/task/task_error.h"
#include "platform/task/timer.h"
#include "platform/time/monotonic_clock.h"
#include "runtime/serve/reconciler/lock_log.h"
#include "runtime/storage/held_lock.h"
#include "runtime/storage/lock/lock_info.h"
#include "runtime/sync/command/stage_control.h"
#include "runtime/sync/resolve_sync_spec.h"
#include "runtime/sync/sync_type.h"

namespace vesk::runtime::serve::reconciler {
namespace {

using sync::SyncError;

std::unexpected<SyncError> cancelled() {
  return std::unexpected(SyncError{SyncError::Io{"Operation canceled"}});
}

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

void spawn_sync(platform::task::TaskSet<state::SyncCompletion>& tasks, const TaskContext& context,
                SyncTaskInputs inputs) {
  std::string asset = inputs.asset;
  // The task owns copies of everything it uses, its shares of the lock and notifier included.
  tasks.spawn_blocking(
      *context.runtime,
      [context, inputs = std::move(inputs)](std::stop_token stop) {
        auto result = resolve_and_sync(context, inputs, std::move(stop));
        if (!result) return state::SyncCompletion{inputs.asset, std::move(result.error())};
        return state::SyncCompletion{inputs.asset, std::move(*result)};
      },
      [asset = std::move(asset)](const platform::task::JoinError& error) {
        return state::SyncCompletion{asset, state::TaskFailure{error.to_string()}};
      });
}

std::expected<ResolvedSync, SyncError> resolve_sync_spec(
    std::shared_ptr<const compile::CompiledAsset> asset) {
  if (asset->spec.on_drift.empty()) {
    return std::unexpected(SyncError{SyncError::SpecNotDefined{asset->name()}});
  }
  return ResolvedSync{std::move(asset), 0};
}

SyncError storage_to_sync_error(const storage::StorageError& error) {
  return SyncError{SyncError::Io{error.to_string()}};
}

std::expected<sync::SyncExecutionResult, SyncError> resolve_and_sync(const TaskContext& context,
                                                                     const SyncTaskInputs& inputs,
                                                                     std::stop_token stop) {
  // Ends every wait and keeps the stages from starting; only the abort reaches running stages.
  const platform::task::EitherStop either(stop, context.shutdown);
  const std::stop_token ended = either.token();
  std::optional<platform::task::Semaphore::Permit> permit;
  if (inputs.semaphore) {
    platform::task::Semaphore semaphore = *inputs.semaphore;  // a copy shares the permits
    permit = semaphore.acquire(ended);
    if (!permit) return cancelled();
  }
  auto resolved = resolve_sync_spec(inputs.compiled);
  if (!resolved) return std::unexpected(std::move(resolved.error()));

  const std::string& asset = inputs.asset;
  const LockSettings& settings = inputs.lock_settings;
  const storage::SyncLock& lock = *inputs.sync_lock;
  std::string lock_id = platform::id::generate_uuid(*context.clock);
  // Counted wider than the setting, so that the largest number of attempts cannot wrap around.
  for (std::uint64_t next = 1; next <= settings.max_attempts; ++next) {
    const auto attempt = static_cast<std::uint32_t>(next);
    auto acquired = lock.acquire(asset, storage::lock::LockTtl(settings.ttl_secs), lock_id);
    if (!acquired) return std::unexpected(storage_to_sync_error(acquired.error()));
    if (*acquired) {
      const storage::HeldLock held(lock, asset, lock_id, kLogTarget);
      if (ended.stop_requested()) return cancelled();  // no stage starts once abandoned
      return context.run_stages(resolved->asset->name(), resolved->spec(), inputs.default_timeout,
                                stage_control(context, stop));
    }
    if (ended.stop_requested()) return cancelled();  // nothing is recorded once abandoned
    log_lock_wait(context.state_dir, asset, asset, lock_id, attempt, settings, *context.clock);
    if (attempt < settings.max_attempts && !pause(settings.retry_interval_secs, ended)) {
      return cancelled();
    }
  }
  if (ended.stop_requested()) return cancelled();
  log_lock_exhausted(context.state_dir, asset, asset, lock_id, settings, *context.clock);
  notify_lock_skipped(inputs.notifier.get(), asset, asset);
  return sync::SyncExecutionResult{.execution_id = std::move(lock_id),
                                   .asset_name = asset,
                                   .sync_type = sync::SyncType::sync,
                                   .stages = {},
                                   .success = true};
}

}  // namespace vesk::runtime::serve::reconciler
