#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/task/runtime.h"
#include "runtime/dbt/cloud/api_client.h"
#include "runtime/dbt/cloud/dbt_cloud_error.h"
#include "runtime/dbt/cloud/job_ids.h"

namespace vesk::runtime::dbt::cloud {

// What the sync preflight needs of a compiled asset (the sync workflow takes it out of one).
struct PreflightTarget {
  std::string asset_name;
  // The asset's dbtCloudJobIds; none when the compiled asset has none.
  std::optional<JobIdSet> job_ids;
  // dbtCloudCredentialsFile of the asset's connection, as written; none when the asset has no
  // connection, a connection that is not a dbt connection, or a dbt connection without one.
  std::optional<std::string> credentials_file;
};

// Whether a sync of the asset may go ahead while dbt Cloud runs jobs. Nothing when the asset has no
// job ids, when its set is empty (no request then), or when none of its jobs is running; otherwise
// DbtCloudError::Other with
//   "asset '{}' has dbt_cloud_job_ids but no dbt Cloud credentials in connection"
// when the asset has job ids but no credentials file, or the refusal
//   "dbt Cloud has running jobs that include asset '{}':\n{}\nUse --force to override."
// with one line "  job-{} ({})" (job id, status) per running job in response order; the errors of
// check_running_jobs_for_asset are returned unchanged. A forced sync does not call it.
std::expected<void, DbtCloudError> preflight_check(platform::task::Runtime& runtime,
                                                   const PreflightTarget& target,
                                                   const RequestLimits& limits = {});

}  // namespace vesk::runtime::dbt::cloud
