#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "interface/sync/sync_proposal.h"
#include "platform/task/runtime.h"
#include "runtime/config/load_config.h"
#include "runtime/duration/duration.h"
#include "runtime/sync/run_sync_workflow.h"
#include "runtime/sync/sync_error.h"
#include "runtime/sync/sync_execution_result.h"

namespace vesk::interface::sync {

struct SyncFromCompiledInputs {
  runtime::duration::Duration default_timeout = runtime::duration::Duration::from_secs(3600);
  std::string compiled_asset_text;    // the "_yaml" of a proposal
  std::string sync_type;              // must be exactly "sync"
  std::optional<std::string> stages;  // a stage selection; none runs every stage and re-evaluates
  std::optional<std::filesystem::path> cache_dir;  // the re-evaluation's evaluation cache
  // The project file whose backend, state directory and `lockTtlSeconds` name the sync lock, as
  // the command read it: "vesk.yaml" of the current directory.
  runtime::config::LoadedConfig project = runtime::config::VeskConfig::defaults();
  bool force = false;  // skip the dbt Cloud preflight
};

// What execute_sync_proposal is asked: the proposal as the host hands it back, and its options.
struct ExecuteProposalRequest {
  std::string proposal_json;
  std::string sync_type;
  std::optional<std::string> stages;
  std::optional<std::filesystem::path> cache_dir;
  bool force = false;
};

// The inputs of sync_from_compiled for one proposal, the command's first step, taken before any
// sync work begins. The proposal text is read once (read_proposal). Then "vesk.yaml" of the
// current directory is read once: its `defaultTimeout` (one hour, with a warning, when the file
// does not load) and the file itself, whose failure to load sync_from_compiled reports when it
// builds the sync lock.
std::expected<SyncFromCompiledInputs, ProposalError> execution_inputs(
    const ExecuteProposalRequest& request);

// Runs the sync of one compiled asset on the road of every sync (runtime::sync::run_sync) and
// answers with the result as compact JSON ({"executionId","assetName","syncType","stages",
// "success"}).
//
// In this order, each failure returning at once: the compiled text parses ("failed to parse
// compiled asset: {}"); the sync type is "sync" ("invalid sync_type: {}"); the stage selection
// parses ("stage '{}' is not defined in sync spec"); the sync lock of `project` is built
// (storage::lock::build_sync_lock; "lock storage error: {}"). Then run_sync with `hooks`: one
// attempt at the lock named after the asset, under a fresh holder id, recording nothing ("lock
// storage error: {}" when the store fails, "failed to acquire sync lock for asset '{}'" when a live
// lock of someone else stands, which is left untouched); with the lock held, every step of the
// workflow (the dbt Cloud preflight unless `force`, the row counts, the stages, the
// re-evaluation into `cache_dir` when no stage selection was given); then the release, whatever
// the outcome (a failed release is only logged: warning "failed to release sync lock" with
// "asset_name" and "error"). A lock that an unanswered request of the acquire or release left
// behind is released before the call returns, which waits out the while in which such a request
// may still take the lock (lock::SyncLock::release_unanswered: at most 35 seconds after the
// request). The workflow's
// error is returned unchanged; a result that cannot be written is "serialization error: {}". Blocks
// the calling thread, which must not be one of `runtime`'s workers for short work.
std::expected<std::string, runtime::sync::SyncError> sync_from_compiled(
    platform::task::Runtime& runtime, const SyncFromCompiledInputs& inputs,
    const runtime::sync::SyncWorkflowHooks& hooks = {});

// Compact JSON text of the result; a failure is "serialization error: {}".
std::expected<std::string, runtime::sync::SyncError> serialize(
    const runtime::sync::SyncExecutionResult& result);

}  // namespace vesk::interface::sync
