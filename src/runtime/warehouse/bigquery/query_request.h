#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "runtime/duration/duration.h"
#include "runtime/warehouse/bigquery/bigquery_config.h"

namespace vesk::runtime::warehouse::bigquery {

// The "timeoutMs" of a query: the whole milliseconds of `timeout` (the part below a millisecond
// dropped), or none without a timeout or when the count does not fit in 32 bits unsigned, which
// is what the service accepts.
std::optional<std::uint32_t> timeout_ms(const std::optional<duration::Duration>& timeout);

// The body of a "queries" request, members in this order: "query" (`sql` unchanged),
// "useLegacySql" false, "defaultDataset" {"projectId": the configured project (never the
// execution project), "datasetId"}, and "timeoutMs" when timeout_ms gives one.
nlohmann::ordered_json build_query_request(const BigQueryConfig& config, std::string sql);

}  // namespace vesk::runtime::warehouse::bigquery
