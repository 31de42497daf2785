/*
 * Carries one asset through its sync in a straight line, where the spec, the preflight and the
 * stages can each end the run with an error. The counts and the re-evaluation sit around the
 * stages and hand nothing back. Both counts share one connection, opened before the stages and
 * kept in a local until the function returns.
 */
#include "runtime/sync/run_sync_workflow.h"

#include <memory>
#include <utility>
#include <variant>

#include "platform/log/logger.h"
#include "runtime/sync/evaluate_and_cache.h"
#include "runtime/sync/preflight_check_dbt_cloud.h"
#include "runtime/sync/resolve_sync_spec.h"
#include "runtime/sync/row_counts.h"

namespace vesk::runtime::sync {
namespace {

namespace logging = platform::log;

constexpr std::string_view log_target = "vesk_core::runtime::sync";

}  // namespace

void re_evaluate(platform::task::Runtime& runtime, const compile::CompiledAsset& asset,
                 const duration::Duration& default_timeout,
                 const std::optional<std::filesystem::path>& cache_dir, const Connector& connect) {
  auto result = evaluate_and_cache(runtime, asset, default_timeout, cache_dir, connect);
  if (result) return;
  // The variant picks the wording only; both cases are logged at the same level with the same
  // field.
  const bool unconnected =
      std::holds_alternative<SyncError::ConnectionFailed>(result.error().variant);
  logging::warn(log_target,
                unconnected ? "post-sync re-evaluation failed: connection error"
                            : "post-sync re-evaluation failed",
                {{"error", result.error()}});
}

std::expected<SyncExecutionResult, SyncError> run_sync_workflow(platform::task::Runtime& runtime,
                                                                const compile::CompiledAsset& asset,
                                                                const SyncWorkflowInputs& inputs,
                                                                const SyncWorkflowHooks& hooks) {
  // The inputs are const, so a spec that was handed in is copied; the explicit expected type lets
  // both arms of the conditional agree.
  auto spec = inputs.spec ? std::expected<kind::SyncSpec, SyncError>(*inputs.spec)
                          : resolve_sync_spec(asset);
  if (!spec) return std::unexpected(std::move(spec.error()));

  if (auto checked =
          preflight_check_dbt_cloud(runtime, asset, /*force=*/!inputs.dbt_cloud_preflight);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  const std::string& table = inspected_table(asset);
  // Stays empty when counts are off, and both count calls then do nothing, so neither needs a
  // condition of its own.
  const std::optional<InspectConn> inspect =
      inputs.row_counts ? connect_for_inspection(asset, inputs.default_timeout, hooks.connect)
                        : std::nullopt;
  // The returned count is dropped; it must run before the stages because they may change the
  // table.
  fetch_row_count_before(inspect, table);

  auto result = hooks.run_stages(asset.name(), *spec, inputs.stage_filter, inputs.default_timeout,
                                 hooks.control);
  // Leaves before the re-evaluation and the second count; a stage that merely exited non-zero does
  // not come this way.
  if (!result) return std::unexpected(std::move(result.error()));

  // Tests whether a filter is present, not what it holds: "pre,run,post" names every stage and
  // still skips the re-evaluation.
  if (inputs.re_evaluate && !inputs.stage_filter) {
    re_evaluate(runtime, asset, inputs.default_timeout, inputs.cache_dir, hooks.connect);
  }
  fetch_row_count_after(inspect, table);
  return result;
}

}  // namespace vesk::runtime::sync
