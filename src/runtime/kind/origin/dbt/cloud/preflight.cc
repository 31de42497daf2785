/*
 * Refuses to let an asset go ahead while dbt Cloud is running jobs that include it. The overload
 * taking a CompiledAsset reduces it to a PreflightTarget and hands that to the other, which
 * queries the running jobs and turns a non-empty answer into an error. Success means that no job
 * ids were set or that no running job was found.
 */
#include "runtime/kind/origin/dbt/cloud/preflight.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <variant>

#include "runtime/kind/connection/resolved_connection.h"
#include "runtime/kind/origin/dbt/cloud/running_jobs.h"

namespace vesk::runtime::kind::origin::dbt::cloud {

PreflightTarget preflight_target_of(const compile::CompiledAsset& asset) {
  PreflightTarget target{asset.name(), asset.spec.dbt_cloud_job_ids, std::nullopt};
  if (asset.connection) {
    using Dbt = connection::ResolvedConnection::Dbt;
    // A connection of another type gives null here and leaves the credentials unset. That is no
    // error yet: preflight_check reports it, and only when job ids are set.
    if (const auto* dbt = std::get_if<Dbt>(&asset.connection->variant)) {
      target.credentials_file = dbt->dbt_cloud_credentials_file;
    }
  }
  return target;
}

std::expected<void, DbtCloudError> preflight_check(platform::task::Runtime& runtime,
                                                   const PreflightTarget& target,
                                                   const RequestLimits& limits) {
  // Must come before the credentials test, so that an asset without job ids passes even if its
  // connection has no credentials.
  if (!target.job_ids) return {};
  if (!target.credentials_file) {
    return std::unexpected(DbtCloudError{DbtCloudError::Other{
        fmt::format("asset '{}' has dbt_cloud_job_ids but no dbt Cloud credentials in connection",
                    target.asset_name)}});
  }
  auto running =
      check_running_jobs_for_asset(runtime, *target.credentials_file, *target.job_ids, limits);
  if (!running) return std::unexpected(std::move(running.error()));
  if (running->empty()) return {};
  std::string lines;
  for (const RunningJob& job : *running) {
    // The newline goes before every entry but the first, so the list has no trailing one and the
    // message's own "\n" follows directly.
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("  job-{} ({})", job.job_id, job.status);
  }
  return std::unexpected(DbtCloudError{DbtCloudError::Other{fmt::format(
      "dbt Cloud has running jobs that include asset '{}':\n{}\nUse --force to override.",
      target.asset_name, lines)}});
}

std::expected<void, DbtCloudError> preflight_check(platform::task::Runtime& runtime,
                                                   const compile::CompiledAsset& asset,
                                                   const RequestLimits& limits) {
  return preflight_check(runtime, preflight_target_of(asset), limits);
}

}  // namespace vesk::runtime::kind::origin::dbt::cloud
