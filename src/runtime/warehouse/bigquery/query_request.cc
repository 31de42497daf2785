#include "runtime/warehouse/bigquery/query_request.h"

#include <limits>
#include <utility>

namespace vesk::runtime::warehouse::bigquery {

std::uint32_t wait_ms(std::chrono::nanoseconds left) {
  constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  if (left <= std::chrono::nanoseconds::zero()) return 0;
  const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return millis >= max ? max : static_cast<std::uint32_t>(millis);
}

nlohmann::ordered_json build_query_request(const BigQueryConfig& config, std::string sql,
                                           std::uint32_t timeout_ms) {
  nlohmann::ordered_json request;
  request["query"] = std::move(sql);
  request["useLegacySql"] = false;
  request["defaultDataset"] = {{"projectId", config.project}, {"datasetId", config.dataset}};
  request["timeoutMs"] = timeout_ms;
  return request;
}

}  // namespace vesk::runtime::warehouse::bigquery
