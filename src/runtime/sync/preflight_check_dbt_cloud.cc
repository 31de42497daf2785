#include "runtime/sync/preflight_check_dbt_cloud.h"

#include "runtime/kind/origin/dbt/cloud/preflight.h"

namespace vesk::runtime::sync {

std::expected<void, SyncError> preflight_check_dbt_cloud(
    platform::task::Runtime& runtime, const compile::CompiledAsset& asset, bool force,
    const kind::origin::dbt::cloud::RequestLimits& limits) {
  if (force) return {};
  auto checked = kind::origin::dbt::cloud::preflight_check(runtime, asset, limits);
  if (!checked) return std::unexpected(SyncError{SyncError::DbtCloud{checked.error().to_string()}});
  return {};
}

}  // namespace vesk::runtime::sync
