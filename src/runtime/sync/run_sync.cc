/*
 * Brackets the workflow with its lock: the lock is taken first, a scope object then owns its
 * release, and the workflow's return value passes through.
 */
#include "runtime/sync/run_sync.h"

#include <utility>

#include "runtime/storage/lock/held_lock.h"

namespace vesk::runtime::sync {

std::expected<SyncExecutionResult, SyncError> run_sync(platform::task::Runtime& runtime,
                                                       const SyncLockPlan& lock,
                                                       const compile::CompiledAsset& asset,
                                                       const SyncWorkflowInputs& inputs,
                                                       const SyncWorkflowHooks& hooks) {
  if (auto taken = take_sync_lock(lock); !taken) return std::unexpected(std::move(taken.error()));
  // Built only after a successful take, so a refused attempt releases nothing; declared ahead of
  // both returns below, so its destructor covers them.
  const storage::lock::HeldLock held(*lock.lock, lock.name, lock.holder_id, lock.log_target);
  // A stop can arrive while the store is answering the acquire that succeeds.
  if (lock.stop.stop_requested()) return std::unexpected(sync_cancelled());
  return run_sync_workflow(runtime, asset, inputs, hooks);
}

}  // namespace vesk::runtime::sync
