#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/task/runtime.h"
#include "runtime/dbt/cloud/api_client.h"
#include "runtime/dbt/cloud/api_records.h"
#include "runtime/dbt/cloud/dbt_cloud_error.h"
#include "runtime/dbt/cloud/job_ids.h"

namespace vesk::runtime::dbt::cloud {

// Which dbt Cloud jobs build which models: a model name is a key when at least one step of at
// least one job selects it, and its set holds the id of every such job.
using JobModelMapping = std::unordered_map<std::string, JobIdSet>;

// The models that one job step selects, in the order found. The command is split on Unicode white
// space; the one piece right after a piece exactly "--select" or "-s" is read with
// select::extract_model_name, and the walk goes on after it. So "--select a b" yields a alone,
// "+a+" yields a, "a,b" the single name "a,b", while "tag:nightly", a selector that does not parse,
// a flag with nothing after it, and the forms "--select=a", "-m", "--models" and "--exclude" yield
// nothing. The words before the flag are not examined.
std::vector<std::string> extract_model_names_from_command(std::string_view command);

// The mapping of every model that the steps of `jobs` select onto the ids of those jobs. A job
// without steps, or whose steps select nothing, contributes nothing.
JobModelMapping build_model_job_mapping(std::span<const JobData> jobs);

// The jobs request (fetch_jobs with the credentials file) and build_model_job_mapping over its
// jobs, run as one task on the runtime's pool for blocking calls while the caller waits. Errors
// are those of fetch_jobs, unchanged. An interrupt of the host announced after the call's start
// (platform/process/host_interrupts.h) ends the request under way and the wait at once:
// request_stopped(). A pooled task that ends without a value stops the caller as wait_blocking
// says.
std::expected<JobModelMapping, DbtCloudError> fetch_job_model_mapping(
    platform::task::Runtime& runtime, std::string_view credentials_file,
    const RequestLimits& limits = {});

}  // namespace vesk::runtime::dbt::cloud
