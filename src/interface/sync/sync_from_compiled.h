#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/task/runtime.h"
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
  // The log store of the sync, opened only when both are given (sync log rows, stage output
  // files, evaluation links). The host function gives neither.
  std::optional<std::filesystem::path> db_path;
  std::optional<std::filesystem::path> logs_dir;
  std::optional<std::filesystem::path> cache_dir;  // the re-evaluation's evaluation cache
  std::optional<std::filesystem::path> state_dir;  // inspection records under "inspections"
  std::optional<std::string> evaluation_id;        // the proposal's evaluation
  std::filesystem::path project_dir = ".";         // whose "vesk.yaml" names the sync lock
  bool force = false;                              // skip the dbt Cloud preflight
};

// Runs the sync of one compiled asset under its sync lock and answers with the result as compact
// JSON ({"executionId","assetName","syncType","stages","success"}).
//
// In this order, each failure returning at once: the compiled text parses ("failed to parse
// compiled asset: {}"); the sync type is "sync" ("invalid sync_type: {}"); the stage selection
// parses ("stage '{}' is not defined in sync spec"); the project's sync lock is built ("lock
// storage error: {}"); one attempt to acquire the lock named after the asset, under a fresh holder
// id ("lock storage error: {}" when the store fails, "failed to acquire sync lock for asset '{}'"
// when a live lock of someone else stands, which is left untouched). With the lock held: the log
// store opens when asked for ("log error: {}"), run_sync_workflow runs with `hooks`, and then the
// lock is released under the holder id that acquired it, whatever the outcome (a failed release
// is only logged: warning "failed to release sync lock" with "asset_name" and "error"). The
// workflow's error is returned unchanged; a result that cannot be written is "serialization
// error: {}". Blocks the calling thread, which must not be one of `runtime`'s workers for short
// work.
std::expected<std::string, runtime::sync::SyncError> sync_from_compiled(
    platform::task::Runtime& runtime, const SyncFromCompiledInputs& inputs,
    const runtime::sync::SyncWorkflowHooks& hooks = {});

// Compact JSON text of the result; a failure is "serialization error: {}".
std::expected<std::string, runtime::sync::SyncError> serialize(
    const runtime::sync::SyncExecutionResult& result);

}  // namespace vesk::interface::sync
