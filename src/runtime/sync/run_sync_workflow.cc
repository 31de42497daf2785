#include "runtime/sync/run_sync_workflow.h"

#include <memory>
#include <utility>

#include "platform/log/logger.h"
#include "platform/time/clock.h"
#include "platform/time/format_time.h"
#include "runtime/evaluate/evaluate_condition.h"
#include "runtime/sync/evaluate_and_cache.h"
#include "runtime/sync/execute_sync_core.h"
#include "runtime/sync/link_evaluation.h"
#include "runtime/sync/log_record.h"
#include "runtime/sync/preflight_check_dbt_cloud.h"
#include "runtime/sync/resolve_sync_spec.h"
#include "runtime/sync/row_counts.h"
#include "runtime/sync/write_inspection.h"

namespace vesk::runtime::sync {
namespace {

namespace logging = platform::log;

constexpr std::string_view kLogTarget = "vesk_core::runtime::sync";

}  // namespace

void re_evaluate_and_link(platform::task::Runtime& runtime, const compile::CompiledAsset& asset,
                          const duration::Duration& default_timeout, log::LogStore* log_store,
                          const std::optional<std::filesystem::path>& cache_dir,
                          std::string_view execution_id, const Connector& connect) {
  evaluate::SharedConnection connection;
  if (asset.connection) {
    auto opened = connect(*asset.connection, default_timeout.as_nanoseconds());
    if (!opened) {
      const SyncError error{SyncError::ConnectionFailed{opened.error().to_string()}};
      logging::warn(kLogTarget, "post-sync re-evaluation failed: connection error",
                    {{"error", error}});
      return;
    }
    connection = std::move(*opened);
  }
  auto result =
      evaluate_and_cache(runtime, asset, connection, default_timeout, log_store, cache_dir);
  if (!result) {
    logging::warn(kLogTarget, "post-sync re-evaluation failed", {{"error", result.error()}});
    return;
  }
  link_evaluation(log_store, execution_id, result->evaluation_id);
}

std::expected<SyncExecutionResult, SyncError> run_sync_workflow(
    platform::task::Runtime& runtime, const duration::Duration& default_timeout,
    const compile::CompiledAsset& asset, const std::optional<std::vector<Stage>>& stage_filter,
    const std::optional<std::string>& evaluation_id, log::LogStore* log_store,
    const std::optional<std::filesystem::path>& cache_dir,
    const std::optional<std::filesystem::path>& state_dir, bool force,
    const SyncWorkflowHooks& hooks) {
  auto spec = resolve_sync_spec(asset);
  if (!spec) return std::unexpected(std::move(spec.error()));

  if (auto checked = preflight_check_dbt_cloud(runtime, asset, force, hooks.dbt_cloud_limits);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  const std::string& table = inspected_table(asset);
  const std::optional<InspectConn> inspect =
      connect_for_inspection(asset, default_timeout, hooks.connect);
  const RowCountBefore before = fetch_row_count_before(inspect, table);

  auto result =
      execute_sync_core(asset.name(), *spec, stage_filter, default_timeout, hooks.control);
  if (!result) return std::unexpected(std::move(result.error()));

  if (log_store != nullptr) {
    if (auto written = log_store->write_sync_log(to_log_record(*result)); !written) {
      return std::unexpected(SyncError{SyncError::Log{std::move(written.error())}});
    }
  }
  link_evaluation(log_store, result->execution_id, evaluation_id);

  if (!stage_filter) {
    re_evaluate_and_link(runtime, asset, default_timeout, log_store, cache_dir,
                         result->execution_id, hooks.connect);
  }

  const std::optional<nlohmann::json> after = fetch_row_count_after(inspect, table);
  const std::string finished_at =
      platform::time::format_utc_timestamp(platform::time::system_clock().now());
  write_inspection(state_dir, asset.name(), result->execution_id, finished_at, before.object_type,
                   table, before.count, after);
  return result;
}

}  // namespace vesk::runtime::sync
