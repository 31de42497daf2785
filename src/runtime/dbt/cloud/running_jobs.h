#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/task/runtime.h"
#include "runtime/dbt/cloud/api_client.h"
#include "runtime/dbt/cloud/api_records.h"
#include "runtime/dbt/cloud/dbt_cloud_error.h"
#include "runtime/dbt/cloud/job_ids.h"

namespace vesk::runtime::dbt::cloud {

// One run in progress of a job of interest.
struct RunningJob {
  std::int64_t id = 0;  // the run id
  std::int64_t job_id = 0;
  std::string status;  // the run's "status_humanized"

  bool operator==(const RunningJob&) const = default;
};

// The runs of `runs` whose job is one of `job_ids`, in the order of the response.
std::vector<RunningJob> running_jobs_of(const RunsResponse& runs, const JobIdSet& job_ids);

// The runs in progress of the jobs `job_ids` of the account that `credentials_file` names, in the
// order of the response. An empty set gives an empty list at once: no file is read and no request
// is made. Otherwise the credentials file is read on the calling thread (its errors returned as
// read_token gives them), and the request and the filtering run on the runtime's pool for blocking
// calls while the caller waits. An interrupt of the host announced after the call's start
// (platform/process/host_interrupts.h) ends the request under way and the wait at once:
// request_stopped(). A pooled task that ends without a value stops the caller as wait_blocking
// says.
std::expected<std::vector<RunningJob>, DbtCloudError> check_running_jobs_for_asset(
    platform::task::Runtime& runtime, std::string_view credentials_file, const JobIdSet& job_ids,
    const RequestLimits& limits = {});

}  // namespace vesk::runtime::dbt::cloud
