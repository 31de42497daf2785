#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/compile/compile_error.h"
#include "runtime/compile/resolved_asset.h"
#include "runtime/dbt/cloud/api_client.h"
#include "runtime/dbt/cloud/job_mapping.h"

namespace vesk::runtime::compile::dbt {

// The dbt Cloud credentials file that the job mapping of a compilation uses: that of the first
// asset, in resolution order, whose connection is a dbt connection with
// `dbtCloudCredentialsFile` set.
struct DbtCloudSource {
  const ResolvedAsset* asset;  // borrowed from the list searched
  std::string credentials_file;
};
std::optional<DbtCloudSource> find_dbt_cloud_source(std::span<const ResolvedAsset> assets);

// Whether the asset's connection is a dbt connection whose dbtCloudCredentialsFile names the file
// `credentials_file` names: the same path once "~/" is expanded and "." and ".." are resolved
// lexically.
bool uses_dbt_cloud_credentials(const ResolvedAsset& asset, std::string_view credentials_file);

// Fills `dbt_cloud_job_ids` of the assets that the jobs of `mapping` build: each asset that
// uses_dbt_cloud_credentials with `credentials_file` and whose model name (its modelName, else its
// name) is a key of `mapping` gets a copy of that key's set. Every other asset keeps its value: an
// asset on another connection never gets the ids of jobs it is not built by, which would fail
// each of its syncs' preflights.
void apply_cloud_job_mapping(std::vector<ResolvedAsset>& assets,
                             const runtime::dbt::cloud::JobModelMapping& mapping,
                             std::string_view credentials_file);

// The dbt Cloud stage of a compilation, after resolution. When find_dbt_cloud_source finds a
// credentials file, a runtime is built for the stage (failing with Runtime and the operating
// system's text), fetch_job_model_mapping reads the account's jobs with that one file (failing
// with DbtCloud and the DbtCloudError's text), and apply_cloud_job_mapping fills the job ids; the
// runtime is dropped before returning. Without such a file nothing is fetched and the assets are
// left as they are. Blocks the calling thread, which must not be one of a runtime's own threads.
std::expected<void, CompileError> map_dbt_cloud_jobs(
    std::vector<ResolvedAsset>& assets, const runtime::dbt::cloud::RequestLimits& limits = {});

}  // namespace vesk::runtime::compile::dbt
