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

// The body of a "queries" request, members in this order: "query" (`sql` unchanged),
// "useLegacySql" false, "defaultDataset" {"projectId": the configured project (never the
// execution project), "datasetId"}, "timeoutMs" (`timeout_ms`).
nlohmann::ordered_json build_query_request(const BigQueryConfig& config, std::string sql,
                                           std::uint32_t timeout_ms);

}  // namespace vesk::runtime::warehouse::bigquery
