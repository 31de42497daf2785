#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/task/runtime.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/duration/duration.h"
#include "runtime/kind/sync_spec.h"
#include "runtime/sync/command/stage_control.h"
#include "runtime/sync/connector.h"
#include "runtime/sync/execute_sync_core.h"
#include "runtime/sync/stage.h"
#include "runtime/sync/sync_error.h"
#include "runtime/sync/sync_execution_result.h"

namespace vesk::runtime::sync {

// The steps of a workflow beyond its stages, and the stages it runs. The two callers differ here:
// the one-shot sync takes every step (the preflight unless forced), serve's sync task none.
struct SyncWorkflowInputs {
  // The time limit of a stage, a connection and a condition that set none of their own: the
  // project file's `defaultTimeout`, as the caller read it.
  duration::Duration default_timeout;
  // The asset's sync spec when the caller resolved it already (serve's task refuses an asset
  // without one before it takes the lock); none: resolved under the lock (resolve_sync_spec).
  std::optional<kind::SyncSpec> spec{};
  std::optional<std::vector<Stage>> stage_filter{};  // none: every stage of the spec
  bool dbt_cloud_preflight = false;  // refuse while a dbt Cloud job that builds the asset runs
  bool row_counts = false;           // count the asset's table before and after the stages
  // Evaluate the asset again once every stage has run; a stage selection never re-evaluates.
  bool re_evaluate = false;
  std::optional<std::filesystem::path> cache_dir{};  // where the re-evaluation is cached
};

// What the caller may reach into a running workflow with, beyond its inputs.
struct SyncWorkflowHooks {
  // Reaches the running stage: abandonment and passed-on interrupts (see StageControl).
  command::StageControl control;
  // Opens the asset's connection for the row counts and the re-evaluation.
  Connector connect = connect_resolved;
  // Runs the stages with the spec, the filter, the default time limit and `control`.
  StageRunner run_stages = execute_sync_core;
};

// Runs one sync of one compiled asset from beginning to end, in this order:
//  1. the sync spec: `spec` when given, else that of its first on-drift entry (resolve_sync_spec;
//     SpecNotDefined without one);
//  2. with `dbt_cloud_preflight`, the dbt Cloud preflight (preflight_check_dbt_cloud; DbtCloud);
//  3. with `row_counts`, the row count before (connect_for_inspection, fetch_row_count_before:
//     only an asset whose connection offers an inspection of its tables);
//  4. the stages (hooks.run_stages with `stage_filter`, `default_timeout` and hooks.control),
//     which make the execution id; a stage that cannot be run to its end (SubprocessEnv, Spawn,
//     Io, StepTimeout) returns that error at once and nothing below happens;
//  5. with `re_evaluate` and no stage filter at all, re_evaluate (whatever the stages' exit
//     codes);
//  6. with `row_counts`, the row count after (fetch_row_count_after).
// Steps 3, 5 and 6 never change the outcome: their failures are logged as warnings (what becomes
// of the counts: row_counts.h). A stage that exits non-zero or is ended by a signal is a result
// with `success` false, not an error. Writes no log row and no record.
//
// Takes no lock: run_sync holds the asset's sync lock around the call. Blocks the calling thread
// throughout; it must not be one of `runtime`'s workers for short work (run it on the pool for
// blocking calls, or in block_on).
std::expected<SyncExecutionResult, SyncError> run_sync_workflow(
    platform::task::Runtime& runtime, const compile::CompiledAsset& asset,
    const SyncWorkflowInputs& inputs, const SyncWorkflowHooks& hooks = {});

// Evaluates the asset again after its sync: evaluate_and_cache with `cache_dir`, whose failure is
// only logged: the warning "post-sync re-evaluation failed: connection error" when the asset's
// connection did not open (ConnectionFailed), else "post-sync re-evaluation failed", each with
// the field `error`. Never fails.
void re_evaluate(platform::task::Runtime& runtime, const compile::CompiledAsset& asset,
                 const duration::Duration& default_timeout,
                 const std::optional<std::filesystem::path>& cache_dir, const Connector& connect);

}  // namespace vesk::runtime::sync
