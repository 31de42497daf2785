#include "runtime/serve/reconciler/sync_task.h"

#include <utility>
#include <variant>

#include "platform/id/generate_uuid.h"
#include "platform/task/either_stop.h"
#include "platform/task/task_error.h"
#include "runtime/serve/reconciler/notify_lock_skipped.h"
#include "runtime/storage/lock/lock_info.h"
#include "runtime/sync/resolve_sync_spec.h"
#include "runtime/sync/run_sync.h"
#include "runtime/sync/sync_type.h"

namespace vesk::runtime::serve::reconciler {
namespace {

using sync::SyncError;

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
    if (!permit) return std::unexpected(sync::sync_cancelled());
  }
  // Refused before the lock is touched; the workflow runs the spec found here.
  auto spec = sync::resolve_sync_spec(*inputs.compiled);
  if (!spec) return std::unexpected(std::move(spec.error()));

  const LockSettings& settings = inputs.lock_settings;
  const sync::SyncLockPlan lock{
      .lock = inputs.sync_lock.get(),
      .name = inputs.asset,
      .ttl = storage::lock::LockTtl(settings.ttl_secs),
      .holder_id = platform::id::generate_uuid(*context.clock),
      .log_target = log_target,
      .max_attempts = settings.max_attempts,
      .retry_interval_secs = settings.retry_interval_secs,
      .wait_log = sync::LockWaitLog{.state_dir = context.state_dir, .clock = context.clock},
      .stop = ended};
  const sync::SyncWorkflowHooks hooks{.control = {.stop = stop}, .run_stages = context.run_stages};
  auto result =
      sync::run_sync(*context.runtime, lock, *inputs.compiled,
                     {.default_timeout = inputs.default_timeout, .spec = std::move(*spec)}, hooks);
  if (result) return result;
  if (std::holds_alternative<SyncError::LockNotAcquired>(result.error().variant)) {
    notify_lock_skipped(inputs.notifier.get(), inputs.asset, inputs.asset);
    return sync::SyncExecutionResult{.execution_id = lock.holder_id,
                                     .asset_name = inputs.asset,
                                     .sync_type = sync::SyncType::sync,
                                     .stages = {},
                                     .success = true};
  }
  // Serve reports a failing lock store as an I/O error around the storage error's text.
  if (auto* store = std::get_if<SyncError::LockStorage>(&result.error().variant)) {
    return std::unexpected(SyncError{SyncError::LockStorageIo{std::move(store->error)}});
  }
  return result;
}

}  // namespace vesk::runtime::serve::reconciler
