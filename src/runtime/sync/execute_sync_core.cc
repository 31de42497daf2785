/*
 * Runs the selected stages of a sync in sequence under one execution id and collects their
 * results. A nonzero exit code is a result that stops the loop, while a stage that could not be
 * carried through is an error that replaces the whole result.
 */
#include "runtime/sync/execute_sync_core.h"

#include <string>
#include <utility>

#include "platform/id/generate_uuid.h"
#include "runtime/sync/command/execute_step.h"
#include "runtime/sync/resolve_stages.h"

namespace vesk::runtime::sync {

// Returns a reference to one of the arguments' values, so these must outlive its use. With 30 s on
// the step and 60 s on the spec, the step gets 30 s.
const duration::Duration& effective_timeout(const kind::SyncSpec& spec, const kind::SyncStep& step,
                                            const duration::Duration& default_timeout) {
  if (step.timeout) return *step.timeout;
  if (spec.timeout) return *spec.timeout;
  return default_timeout;
}

std::expected<SyncExecutionResult, SyncError> execute_sync_core(
    std::string_view asset_name, const kind::SyncSpec& spec,
    const std::optional<std::vector<Stage>>& filter, const duration::Duration& default_timeout,
    const command::StageControl& control) {
  SyncExecutionResult result{.execution_id = platform::id::generate_uuid(),
                             .asset_name = std::string(asset_name)};
  for (Stage stage : select_stages(spec, filter)) {
    const kind::SyncStep& step = *step_for(spec, stage);
    auto stage_result = command::execute_step(
        step, stage, result.execution_id, effective_timeout(spec, step, default_timeout), control);
    if (!stage_result) return std::unexpected(std::move(stage_result.error()));
    const bool failed = stage_result->exit_code != 0;
    // Stored before the failure is acted on, so the failing stage comes last in the list: if pre
    // exits with 0 and run with 2, both are kept and post never starts.
    result.stages.push_back(std::move(*stage_result));
    if (failed) {
      result.success = false;
      break;
    }
  }
  return result;
}

}  // namespace vesk::runtime::sync
