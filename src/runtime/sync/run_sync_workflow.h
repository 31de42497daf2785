#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/task/runtime.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/dbt/cloud/api_client.h"
#include "runtime/duration/duration.h"
#include "runtime/log/log_store.h"
#include "runtime/sync/command/stage_control.h"
#include "runtime/sync/connector.h"
#include "runtime/sync/stage.h"
#include "runtime/sync/sync_error.h"
#include "runtime/sync/sync_execution_result.h"

namespace vesk::runtime::sync {

// What the caller may reach into a running workflow with, beyond its inputs.
struct SyncWorkflowHooks {
  // Reaches the running stage: abandonment and passed-on interrupts (see StageControl).
  command::StageControl control;
  // Opens the asset's connection for the row counts and the re-evaluation.
  Connector connect = connect_resolved;
  // Time limits of the dbt Cloud request of the preflight.
  runtime::dbt::cloud::RequestLimits dbt_cloud_limits;
};

// Runs one sync of one compiled asset from beginning to end, in this order:
//  1. the sync spec of its first on-drift entry (resolve_sync_spec; SpecNotDefined without one);
//  2. unless `force`, the dbt Cloud preflight (preflight_check_dbt_cloud; DbtCloud);
//  3. the row count before (connect_for_inspection, fetch_row_count_before: only an asset
//     whose connection offers an inspection of its tables);
//  4. the stages (execute_sync_core with `stage_filter`, `default_timeout` and hooks.control),
//     which make the execution id; a stage that cannot be run to its end (SubprocessEnv, Spawn,
//     Io, StepTimeout) returns that error at once and nothing below happens;
//  5. with a log store, the sync log (write_sync_log); its failure returns Log at once;
//  6. link_evaluation of the given `evaluation_id`;
//  7. only when no stage filter was given at all, re_evaluate_and_link (whatever the stages'
//     exit codes);
//  8. the row count after (fetch_row_count_after);
//  9. write_inspection with `state_dir` (every asset, a comparison only with both counts).
// Steps 3 and 6 to 9 never change the outcome: their failures are logged as warnings. A stage
// that exits non-zero or is ended by a signal is a result with `success` false, not an error.
//
// Takes no lock: the caller holds the asset's sync lock around the call. `log_store` is borrowed
// for the call. Blocks the calling thread throughout; it must not be one of `runtime`'s workers
// for short work (run it on the pool for blocking calls, or in block_on).
std::expected<SyncExecutionResult, SyncError> run_sync_workflow(
    platform::task::Runtime& runtime, const duration::Duration& default_timeout,
    const compile::CompiledAsset& asset, const std::optional<std::vector<Stage>>& stage_filter,
    const std::optional<std::string>& evaluation_id, log::LogStore* log_store,
    const std::optional<std::filesystem::path>& cache_dir,
    const std::optional<std::filesystem::path>& state_dir, bool force,
    const SyncWorkflowHooks& hooks = {});

// Evaluates the asset again after its sync and links that evaluation to `execution_id`: opens the
// asset's connection when it has one (a failure logs the warning "post-sync re-evaluation failed:
// connection error" with the ConnectionFailed error, and nothing more happens), runs
// evaluate_and_cache with `log_store` and `cache_dir` (a failure logs the warning "post-sync
// re-evaluation failed"), then link_evaluation of the new evaluation id. Never fails.
void re_evaluate_and_link(platform::task::Runtime& runtime, const compile::CompiledAsset& asset,
                          const duration::Duration& default_timeout, log::LogStore* log_store,
                          const std::optional<std::filesystem::path>& cache_dir,
                          std::string_view execution_id, const Connector& connect);

}  // namespace vesk::runtime::sync
