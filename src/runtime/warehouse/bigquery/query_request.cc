#include "runtime/warehouse/bigquery/query_request.h"

#include <limits>
#include <utility>

namespace vesk::runtime::warehouse::bigquery {

std::optional<std::uint32_t> timeout_ms(const std::optional<duration::Duration>& timeout) {
  if (!timeout) return std::nullopt;
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  // Seconds beyond this many milliseconds cannot fit, and their product might wrap 64 bits.
  if (timeout->secs() > max / 1000) return std::nullopt;
  const std::uint64_t millis = timeout->secs() * 1000 + timeout->subsec_nanos() / 1'000'000;
  if (millis > max) return std::nullopt;
  return static_cast<std::uint32_t>(millis);
}

nlohmann::ordered_json build_query_request(const BigQueryConfig& config, std::string sql) {
  nlohmann::ordered_json request;
  request["query"] = std::move(sql);
  request["useLegacySql"] = false;
  request["defaultDataset"] = {{"projectId", config.project}, {"datasetId", config.dataset}};
  if (auto millis = timeout_ms(config.timeout)) request["timeoutMs"] = *millis;
  return request;
}

}  // namespace vesk::runtime::warehouse::bigquery
