#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "runtime/warehouse/bigquery/bigquery_config.h"

namespace vesk::runtime::warehouse::bigquery {

// The "timeoutMs" of a request that BigQuery may hold while its query runs ("queries",
// "getQueryResults"): `left`, the time left to the caller, in milliseconds rounded up (so that the
// service's wait never ends before the caller's), at most what 32 bits unsigned hold (the service
// ends its wait after some 200 seconds anyway).
std::uint32_t wait_ms(std::chrono::nanoseconds left);

// The "jobTimeoutMs" of a request that starts a job (a query, a load): `left`, the operation's
// time left, in milliseconds rounded up, written as BigQuery writes a 64-bit number (decimal
// text). BigQuery ends the job by then itself, so that a job the caller can no longer cancel (one
// whose id it never learned) does not run on for nobody.
std::string job_timeout_ms(std::chrono::nanoseconds left);

// The body of a "queries" request with `left` of the operation's time, members in this order:
// "query" (`sql` unchanged), "useLegacySql" false, "defaultDataset" {"projectId": the configured
// project (never the execution project), "datasetId"}, "timeoutMs" (wait_ms of `left`),
// "jobTimeoutMs" (job_timeout_ms of `left`).
nlohmann::ordered_json build_query_request(const BigQueryConfig& config, std::string sql,
                                           std::chrono::nanoseconds left);

}  // namespace vesk::runtime::warehouse::bigquery
