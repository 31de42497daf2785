#include "runtime/dbt/cloud/api_client.h"

#include <fmt/format.h>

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

}  // namespace

std::expected<JobsResponse, DbtCloudError> fetch_jobs(std::string_view credentials_file,
                                                      const RequestLimits& limits) {
  auto credentials = read_token(credentials_file);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  auto body = get(*credentials, "jobs/", limits);
  if (!body) return std::unexpected(std::move(body.error()));
  return parsed(parse_jobs_response(*body));
}

std::expected<RunsResponse, DbtCloudError> fetch_runs_in_progress(const Credentials& credentials,
                                                                  const RequestLimits& limits) {
  auto body = get(credentials, "runs/?status=3", limits);
  if (!body) return std::unexpected(std::move(body.error()));
  return parsed(parse_runs_response(*body));
}

}  // namespace vesk::runtime::dbt::cloud
