/*
 * Turns the time left to an operation into the limits a request carries, and builds the body of a
 * query request. Both limits there come from the same `left`, so they differ only in form and cap.
 */
#include "runtime/warehouse/bigquery/query_request.h"

#include <limits>
#include <string>
#include <utility>

namespace vesk::runtime::warehouse::bigquery {

std::uint32_t wait_ms(std::chrono::nanoseconds left) {
  constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  if (left <= std::chrono::nanoseconds::zero()) return 0;
  // Rounding up keeps a remaining nanosecond from becoming 0: 1 ns gives 1, and 1,500,000 ns give
  // 2.
  const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return millis >= max ? max : static_cast<std::uint32_t>(millis);
}

std::string job_timeout_ms(std::chrono::nanoseconds left) {
  if (left <= std::chrono::nanoseconds::zero()) return "0";
  // Needs no cap, unlike wait_ms, because the number travels as text.
  return std::to_string(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

nlohmann::ordered_json build_query_request(const BigQueryConfig& config, std::string sql,
                                           std::chrono::nanoseconds left) {
  nlohmann::ordered_json request;
  request["query"] = std::move(sql);
  request["useLegacySql"] = false;
  request["defaultDataset"] = {{"projectId", config.project}, {"datasetId", config.dataset}};
  request["timeoutMs"] = wait_ms(left);
  request["jobTimeoutMs"] = job_timeout_ms(left);
  return request;
}

}  // namespace vesk::runtime::warehouse::bigquery
