/*
 * Fills in the dbt Cloud job ids of resolved assets. One credentials file is picked from the
 * assets, the job mapping is fetched once with it, and the result is applied to the assets that
 * name the same file. The search and the application share one helper that extracts an asset's
 * credentials file, so both agree on which assets count. The asset list is changed only after the
 * fetch has succeeded.
 */
#include "runtime/compile/dbt/cloud_stage.h"

#include <filesystem>
#include <memory>
#include <utility>
#include <variant>

#include "platform/task/runtime.h"
#include "runtime/dbt/cloud/credentials.h"
#include "runtime/warehouse/resolved_connection.h"

namespace vesk::runtime::compile::dbt {
namespace {

namespace cloud = runtime::dbt::cloud;

// The credentials file of the asset's dbt connection; null for any other asset.
const std::string* credentials_file_of(const ResolvedAsset& asset) {
  using Dbt = warehouse::ResolvedConnection::Dbt;
  // The returned pointer refers into the asset itself, so it is valid only while the asset and its
  // connection stay unchanged.
  if (!asset.connection) return nullptr;
  const auto* dbt = std::get_if<Dbt>(&asset.connection->variant);
  if (dbt == nullptr || !dbt->dbt_cloud_credentials_file) return nullptr;
  return &*dbt->dbt_cloud_credentials_file;
}

// Works on the text of the path without looking at the disk: "/a/./b/../c.yml" and "/a/c.yml"
// compare equal, while two names joined only by a symbolic link do not.
std::filesystem::path file_named(std::string_view written) {
  return cloud::credentials_file_path(written).lexically_normal();
}

}  // namespace

std::optional<DbtCloudSource> find_dbt_cloud_source(std::span<const ResolvedAsset> assets) {
  for (const ResolvedAsset& asset : assets) {
    if (const std::string* file = credentials_file_of(asset)) return DbtCloudSource{&asset, *file};
  }
  return std::nullopt;
}

bool uses_dbt_cloud_credentials(const ResolvedAsset& asset, std::string_view credentials_file) {
  const std::string* file = credentials_file_of(asset);
  return file != nullptr && file_named(*file) == file_named(credentials_file);
}

void apply_cloud_job_mapping(std::vector<ResolvedAsset>& assets,
                             const cloud::JobModelMapping& mapping,
                             std::string_view credentials_file) {
  if (assets.empty() || mapping.empty()) return;
  for (ResolvedAsset& asset : assets) {
    if (!uses_dbt_cloud_credentials(asset, credentials_file)) continue;
    const auto found = mapping.find(asset.model_name);
    // The set is copied, not moved, because several assets may share one model name and each needs
    // the ids.
    if (found != mapping.end()) asset.dbt_cloud_job_ids = found->second;
  }
}

std::expected<void, CompileError> map_dbt_cloud_jobs(std::vector<ResolvedAsset>& assets,
                                                     const cloud::RequestLimits& limits) {
  const std::optional<DbtCloudSource> source = find_dbt_cloud_source(assets);
  if (!source) return {};
  const std::string credentials_file = source->credentials_file;

  // Only the pool for blocking calls does any work here.
  auto runtime = platform::task::Runtime::build({.worker_threads = 1});
  if (!runtime) {
    return std::unexpected(CompileError{CompileError::Runtime{runtime.error().to_string()}});
  }
  auto mapping = cloud::fetch_job_model_mapping(**runtime, credentials_file, limits);
  // Destroys the runtime through the owning pointer held in the expected. Doing it before the
  // result is checked covers the failure return as well as the success.
  runtime->reset();
  if (!mapping) {
    return std::unexpected(CompileError{CompileError::DbtCloud{mapping.error().to_string()}});
  }
  apply_cloud_job_mapping(assets, *mapping, credentials_file);
  return {};
}

}  // namespace vesk::runtime::compile::dbt
