#include "runtime/dbt/cloud/api_client.h"

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/http/client.h"
#include "platform/http/http_error.h"
#include "platform/http/message.h"

namespace vesk::runtime::dbt::cloud {
namespace {

namespace http = platform::http;

// The most items the service gives in one answer of a listing.
constexpr std::size_t page_size = 100;

// The body of a GET of `path` below the account's prefix.
std::expected<std::string, DbtCloudError> get(const Credentials& credentials, std::string_view path,
                                              const RequestLimits& limits) {
  const http::Client client(http::Settings{
      .connect_timeout = limits.connect_timeout,
      .timeout = limits.timeout,
      .max_body_bytes = http::default_max_body_bytes,
      .fail_on_status = true,
  });
  http::Request request{
      .method = http::Method::get,
      .url = fmt::format("https://{}/api/v2/accounts/{}/{}", credentials.host,
                         credentials.account_id, path),
      .headers = {{"Authorization", fmt::format("Token {}", credentials.token)},
                  {"Content-Type", "application/json"}},
      .body = {},
  };
  auto response = client.send(request);
  if (!response) {
    http::HttpError& error = response.error();
    if (std::holds_alternative<http::HttpError::BodyTooLarge>(error.variant)) {
      return std::unexpected(DbtCloudError{DbtCloudError::UnexpectedResponse{error.to_string()}});
    }
    return std::unexpected(DbtCloudError{DbtCloudError::Request{error.to_string()}});
  }
  return std::move(response->body);
}

template <typename T>
std::expected<T, DbtCloudError> parsed(std::expected<T, platform::json::Error> record) {
  if (!record) {
    return std::unexpected(DbtCloudError{
        DbtCloudError::UnexpectedResponse{fmt::format("json: {}", record.error().to_string())}});
  }
  return std::move(*record);
}

// Every page of the listing at `path` (whose query, if any, is `query`), read with `parse`: the
// first as `path` alone, each next one at the offset of the items read so far, while the
// answers' pagination counts more. A page without items while more are counted would be asked
// for again and again: it fails the listing.
template <typename Response, typename Parse>
std::expected<Response, DbtCloudError> every_page(const Credentials& credentials,
                                                  std::string_view path, std::string_view query,
                                                  Parse parse, const RequestLimits& limits) {
  Response all;
  std::string page_path(path);
  page_path += query.empty() ? "" : "?";
  page_path += query;
  while (true) {
    auto body = get(credentials, page_path, limits);
    if (!body) return std::unexpected(std::move(body.error()));
    auto page = parsed(parse(*body));
    if (!page) return std::unexpected(std::move(page.error()));
    const bool empty = page->data.empty();
    for (auto& item : page->data) all.data.push_back(std::move(item));
    all.pagination = page->pagination;
    const std::size_t read = all.data.size();
    if (!page->pagination || page->pagination->total_count <= read) return all;
    if (empty) {
      return std::unexpected(DbtCloudError{DbtCloudError::UnexpectedResponse{
          fmt::format("the page of '{}' holds no items while its total_count is {}", page_path,
                      page->pagination->total_count)}});
    }
    page_path = fmt::format("{}?{}{}limit={}&offset={}", path, query, query.empty() ? "" : "&",
                            page_size, read);
  }
}

}  // namespace

std::expected<JobsResponse, DbtCloudError> fetch_jobs(std::string_view credentials_file,
                                                      const RequestLimits& limits) {
  auto credentials = read_token(credentials_file);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  return every_page<JobsResponse>(*credentials, "jobs/", "", parse_jobs_response, limits);
}

std::expected<RunsResponse, DbtCloudError> fetch_runs_in_progress(const Credentials& credentials,
                                                                  const RequestLimits& limits) {
  return every_page<RunsResponse>(credentials, "runs/", "status=3", parse_runs_response, limits);
}

}  // namespace vesk::runtime::dbt::cloud
