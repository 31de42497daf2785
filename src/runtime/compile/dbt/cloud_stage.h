#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/compile/compile_error.h"
#include "runtime/compile/resolved_asset.h"

namespace vesk::runtime::compile::dbt {

// The dbt Cloud credentials file that the job mapping of a compilation uses: that of the first
// asset, in resolution order, whose connection is a dbt connection with
// `dbtCloudCredentialsFile` set.
struct DbtCloudSource {
  const ResolvedAsset* asset;  // borrowed from the list searched
  std::string credentials_file;
};
std::optional<DbtCloudSource> find_dbt_cloud_source(std::span<const ResolvedAsset> assets);

// The dbt Cloud stage of a compilation, after resolution: when find_dbt_cloud_source finds a
// credentials file, fetch the project's jobs from dbt Cloud and fill `dbt_cloud_job_ids` of the
// assets that its jobs build. Without one the assets are left as they are and nothing is fetched.
//
// This build does not reach dbt Cloud: when a credentials file is found, the stage fails with
// DbtCloud, "dbt Cloud API error: asset '{}' uses connection '{}', which sets dbtCloud: this
// build does not map dbt Cloud jobs", rather than compiling without the job ids that guard syncs.
std::expected<void, CompileError> map_dbt_cloud_jobs(std::vector<ResolvedAsset>& assets);

}  // namespace vesk::runtime::compile::dbt
