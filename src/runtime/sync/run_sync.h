#pragma once

#include <expected>

#include "platform/task/runtime.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/sync/run_sync_workflow.h"
#include "runtime/sync/sync_error.h"
#include "runtime/sync/sync_execution_result.h"
#include "runtime/sync/take_sync_lock.h"

namespace vesk::runtime::sync {

// The one road of every sync, the one-shot sync's (interface::sync::sync_from_compiled) and
// serve's sync task's (serve::reconciler::resolve_and_sync) alike, which differ only in what they
// hand in; this is where the road's contract is kept:
//  1. take the lock of `lock` (take_sync_lock: its attempts, waits, records and errors);
//  2. a stop requested by then (`lock.stop`) ends the sync with sync_cancelled, no stage started;
//  3. run_sync_workflow of `asset` with `inputs` and `hooks`;
//  4. release the lock under its holder id on every way out of 2 and 3, an exception included,
//     once the stages have ended (storage::lock::HeldLock: a failure is only logged, WARN "failed
//     to release sync lock" with `asset_name`, `lock` and `error` under `lock.log_target`).
// The workflow's result or error is returned unchanged. LockNotAcquired and LockStorage come
// only from step 1, where nothing was run and nothing is released. Blocks the calling thread,
// which must not be one of `runtime`'s workers for short work.
std::expected<SyncExecutionResult, SyncError> run_sync(platform::task::Runtime& runtime,
                                                       const SyncLockPlan& lock,
                                                       const compile::CompiledAsset& asset,
                                                       const SyncWorkflowInputs& inputs,
                                                       const SyncWorkflowHooks& hooks = {});

}  // namespace vesk::runtime::sync
