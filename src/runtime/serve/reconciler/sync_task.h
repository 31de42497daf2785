#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/task/semaphore.h"
#include "platform/task/task_set.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/duration/duration.h"
#include "runtime/notify/notifier.h"
#include "runtime/serve/reconciler/lock_settings.h"
#include "runtime/serve/reconciler/task_context.h"
#include "runtime/serve/state/completion.h"
#include "runtime/storage/lock/sync_lock.h"
#include "runtime/sync/sync_error.h"
#include "runtime/sync/sync_execution_result.h"

// Serve's sync task: one sync of one asset under its sync lock, apart from its controller.
//
// A controller starts one with spawn_sync into its set of sync tasks, and takes the set's results
// with join_next (or try_join_next after its Wakeup rang):
//   - a SyncCompletion with the asset's name and the sync's SyncExecutionResult (which may report
//     a failed stage, or be the stageless success of a skipped sync) or the SyncError that ended
//     it;
//   - a SyncCompletion with the asset's name and a TaskFailure when the task threw or could not
//     be started (the failure's text is the join error's), so that the completion rules free the
//     asset's slot;
//   - JoinError::Cancelled for a task that was aborted: nothing to apply.
// The controller waits for its sync tasks at shutdown (TaskContext::shutdown): a task that has
// not started its stages by then ends at once without them (its error is "Operation canceled"),
// one whose stages run finishes them. Aborting a task (TaskSet::abort_all, or dropping the set,
// as a controller does when serve's grace period runs out) abandons it: a wait
// for the connection's permit and a pause between lock attempts end at once, a running stage is
// killed with its whole process group, nothing further is recorded or notified, and a held lock
// is released once the stage has ended.
namespace vesk::runtime::serve::reconciler {

// What the controller hands a sync task.
struct SyncTaskInputs {
  std::string asset;
  // The asset's compiled asset, parsed when serve started; never null.
  std::shared_ptr<const compile::CompiledAsset> compiled;
  duration::Duration default_timeout;  // the project file's `defaultTimeout`
  // Shared by every controller and task of the serve run; never null.
  std::shared_ptr<const storage::lock::SyncLock> sync_lock;
  // A copy of the semaphore of the asset's connection, when that connection has a limit: one
  // permit is held for the whole task, lock pauses and stages included.
  std::optional<platform::task::Semaphore> semaphore{};
  LockSettings lock_settings;
  // Shared by every controller and task of the serve run; null: no notifications.
  std::shared_ptr<notify::Notifier> notifier;
};

// Starts the sync task of `inputs` in `tasks`, on the pool for blocking calls of
// `context.runtime` (see above for what it yields).
void spawn_sync(platform::task::TaskSet<state::SyncCompletion>& tasks, const TaskContext& context,
                SyncTaskInputs inputs);

// The task's body, in this order:
//  1. a permit of the semaphore, when the task has one, held to the end;
//  2. sync::resolve_sync_spec of the compiled asset: an asset without an onDrift entry ends the
//     task with SpecNotDefined and its name (nothing is logged, the lock not touched);
//  3. sync::run_sync, the road of every sync (its contract is in run_sync.h), with serve's inputs:
//     the spec of step 2; the lock named by the asset, under a lock execution id made from the
//     context's clock, with ttl_secs, in attempts 1 to max_attempts with a pause of
//     retry_interval_secs between two, each attempt that finds the lock held recorded as a
//     waiting row in `context.state_dir` (sync::LockWaitLog), events under log_target; none of the
//     workflow's steps around the stages (the controller has the asset evaluated again through
//     its own queue); the stages run by context.run_stages with no stage selection,
//     `default_timeout` and the stop (StageControl, which passes on the host's interrupts
//     announced from this step on: one that came while the task waited for its permit or looked
//     up its spec does not reach the stages). The stages' result is returned unchanged;
//  4. every attempt used (LockNotAcquired, the skip recorded by run_sync): notify_lock_skipped
//     (awaited), and a successful result without stages whose execution id is the lock execution
//     id;
//  5. a lock store that fails (LockStorage) becomes LockStorageIo, the I/O error "I/O error: {}"
//     around the storage error's text.
// A stop, or the context's shutdown, ends a wait for the permit or a pause at once, and is
// noticed before each attempt to take the lock, before a wait or the skip is recorded and before
// a stage starts, with SyncError::Io "Operation canceled"; during the stages a stop kills the
// running one (see StageControl), while the shutdown lets them run to their end. Blocks the calling
// thread.
std::expected<sync::SyncExecutionResult, sync::SyncError> resolve_and_sync(
    const TaskContext& context, const SyncTaskInputs& inputs, std::stop_token stop);

}  // namespace vesk::runtime::serve::reconciler
