#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/warehouse/bigquery/job_wait.h"

namespace vesk::runtime::warehouse::bigquery {

// The results of a query job after the "queries" answer: BigQuery answers a query that outlasts
// its first wait with "jobComplete" false and no rows, and a result larger than a page with a
// "pageToken"; both are read further with "getQueryResults".

// The longest that BigQuery holds a "queries" or "getQueryResults" request open while the query
// runs, whatever wait the request asks for (it answers "jobComplete" false then).
inline constexpr std::chrono::seconds longest_service_wait{200};

// GET ".../bigquery/v2/projects/{project}/queries/{job}", with "location" when the job names one
// and "pageToken" when given, each percent-encoded, then "timeoutMs" (wait_ms of the time left:
// how long the service may hold the request while the query runs).
std::string query_results_url(const JobReference& job, std::optional<std::string_view> page_token,
                              std::uint32_t timeout_ms);

// The answer's "pageToken" when it names a further page (a non-empty text).
std::optional<std::string> next_page_token(const nlohmann::json& answer);

}  // namespace vesk::runtime::warehouse::bigquery
