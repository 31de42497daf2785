#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.h"

namespace vesk::runtime::dbt::cloud {

// One job of the account's job listing.
struct JobData {
  std::int64_t id = 0;
  std::vector<std::string> execute_steps;  // the job's commands; absent: none (null is an error)
};

// How a listing is paged ("extra": {"pagination": {...}} of a list answer): how many items this
// answer holds and how many the whole listing does.
struct Pagination {
  std::uint64_t count = 0;        // required
  std::uint64_t total_count = 0;  // required
};

// The answer to "/api/v2/accounts/{}/jobs/". Keys not listed are ignored.
struct JobsResponse {
  std::vector<JobData> data;  // required
  // "extra"."pagination"; none when "extra" or its "pagination" is absent or null (one page).
  std::optional<Pagination> pagination;
};

// One run of the account's listing of runs in progress.
struct RunData {
  std::int64_t id = 0;           // the run id, required
  std::int64_t job_id = 0;       // absent: 0
  std::string status_humanized;  // absent: empty (null is an error)
};

// The answer to "/api/v2/accounts/{}/runs/?status=3".
struct RunsResponse {
  std::vector<RunData> data;             // required
  std::optional<Pagination> pagination;  // as JobsResponse's
};

// Read a response body as JSON. A key given twice is "duplicate field `{}`", a required key that
// is missing "missing field `{}`", with the position in the body.
std::expected<JobsResponse, platform::json::Error> parse_jobs_response(std::string_view body);
std::expected<RunsResponse, platform::json::Error> parse_runs_response(std::string_view body);

}  // namespace vesk::runtime::dbt::cloud
