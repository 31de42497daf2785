/*
 * Decides whether a sync may go ahead by asking for the runs in progress of the asset's jobs and
 * turning a non-empty answer into an error. The tests of the target come first, so a target
 * without job ids or credentials file costs no request.
 */
#include "runtime/dbt/cloud/preflight.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "runtime/dbt/cloud/running_jobs.h"

namespace vesk::runtime::dbt::cloud {

std::expected<void, DbtCloudError> preflight_check(platform::task::Runtime& runtime,
                                                   const PreflightTarget& target,
                                                   const RequestLimits& limits) {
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
    // The newline goes before each line except the first, so the list ends without one. Two runs
    // of job 7 give two "job-7" lines.
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("  job-{} ({})", job.job_id, job.status);
  }
  return std::unexpected(DbtCloudError{DbtCloudError::Other{fmt::format(
      "dbt Cloud has running jobs that include asset '{}':\n{}\nUse --force to override.",
      target.asset_name, lines)}});
}

}  // namespace vesk::runtime::dbt::cloud
