/*
 * Builds the address for reading a query job's results and finds the token of the page after an
 * answer. A token from next_page_token goes back into query_results_url for the next request,
 * until none is returned.
 */
#include "runtime/warehouse/bigquery/query_results.h"

#include <fmt/format.h>

#include "platform/http/url_encoding.h"
#include "runtime/warehouse/bigquery/endpoints.h"

namespace vesk::runtime::warehouse::bigquery {

namespace http = platform::http;

std::string query_results_url(const JobReference& job, std::optional<std::string_view> page_token,
                              std::uint32_t timeout_ms) {
  std::string url = fmt::format("{}/bigquery/v2/projects/{}/queries/{}", bigquery_api_root,
                                job.project_id, http::percent_encode(job.job_id));
  // The first parameter present takes '?' and later ones '&': location US and token abc give
  // "?location=US&pageToken=abc&timeoutMs=1000", and with neither it is "?timeoutMs=1000".
  char separator = '?';
  if (job.location) {
    url += separator;
    url += "location=" + http::percent_encode(*job.location);
    separator = '&';
  }
  if (page_token) {
    url += separator;
    url += "pageToken=" + http::percent_encode(*page_token);
    separator = '&';
  }
  url += separator;
  url += fmt::format("timeoutMs={}", timeout_ms);
  return url;
}

std::optional<std::string> next_page_token(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto token = answer.find("pageToken");
  if (token == answer.end() || !token->is_string() || token->get<std::string>().empty()) {
    return std::nullopt;
  }
  return token->get<std::string>();
}

}  // namespace vesk::runtime::warehouse::bigquery
