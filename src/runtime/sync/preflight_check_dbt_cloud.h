#pragma once

#include <expected>

#include "platform/task/runtime.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/dbt/cloud/api_client.h"
#include "runtime/dbt/cloud/preflight.h"
#include "runtime/sync/sync_error.h"

namespace vesk::runtime::sync {

// The preflight's view of a compiled asset: its name, its dbtCloudJobIds, and the
// dbtCloudCredentialsFile of its connection when that is a dbt connection.
runtime::dbt::cloud::PreflightTarget preflight_target_of(const compile::CompiledAsset& asset);

// The dbt Cloud check that runs before any stage of a one-shot sync. With `force` it passes at
// once: no file is read and no request made. Otherwise it is the dbt Cloud preflight_check of the
// asset (preflight_target_of), whose failures become SyncError::DbtCloud with the DbtCloudError's
// text, shown as "dbt Cloud error: {}": the asset has job ids but no credentials file on a dbt
// connection, the credentials file fails its checks, the request fails, or a job that builds the
// asset is running
// ("dbt Cloud has running jobs that include asset '{}':\n  job-{} ({})\nUse --force to
// override."). Blocks the calling thread until the request, run on `runtime`'s pool for blocking
// calls, has ended, or until an interrupt of the host that comes meanwhile ends it ("dbt Cloud
// error: API request failed: request stopped"), so that a Ctrl-C does not leave the asset's lock
// held while dbt Cloud is waited for.
std::expected<void, SyncError> preflight_check_dbt_cloud(
    platform::task::Runtime& runtime, const compile::CompiledAsset& asset, bool force,
    const runtime::dbt::cloud::RequestLimits& limits = {});

}  // namespace vesk::runtime::sync
