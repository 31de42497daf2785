/*
 * Gates a sync on the dbt Cloud preflight: the asset is reduced to the target that the check
 * needs, and the check's error is turned into a SyncError.
 */
#include "runtime/sync/preflight_check_dbt_cloud.h"

#include <variant>

#include "runtime/warehouse/resolved_connection.h"

namespace vesk::runtime::sync {

runtime::dbt::cloud::PreflightTarget preflight_target_of(const compile::CompiledAsset& asset) {
  runtime::dbt::cloud::PreflightTarget target{asset.name(), asset.spec.dbt_cloud_job_ids,
                                              std::nullopt};
  if (asset.connection) {
    using Dbt = warehouse::ResolvedConnection::Dbt;
    // get_if gives null for other kinds of warehouse, so the target then has no credentials file,
    // even when the asset lists job ids.
    if (const auto* dbt = std::get_if<Dbt>(&asset.connection->variant)) {
      target.credentials_file = dbt->dbt_cloud_credentials_file;
    }
  }
  return target;
}

std::expected<void, SyncError> preflight_check_dbt_cloud(
    platform::task::Runtime& runtime, const compile::CompiledAsset& asset, bool force,
    const runtime::dbt::cloud::RequestLimits& limits) {
  // Tested before the target is checked, so force also skips the error about a missing credentials
  // file.
  if (force) return {};
  auto checked = runtime::dbt::cloud::preflight_check(runtime, preflight_target_of(asset), limits);
  if (!checked) return std::unexpected(SyncError{SyncError::DbtCloud{checked.error().to_string()}});
  return {};
}

}  // namespace vesk::runtime::sync
