#include "runtime/dbt/cloud/api_client.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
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

// The body of a GET of `path` below the account's prefix; `stop` ends the request.
std::expected<std::string, DbtCloudError> get(const Credentials& credentials, std::string_view path,
                                              const RequestLimits& limits,
                                              const std::stop_token& stop) {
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
  auto response = client.send(request, http::Interruption{.stop = stop});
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
// answers' pagination counts more. A listing that would be asked for again and again fails: a
// page that adds no item not read before (none at all, or the same ones again), and a listing
// still counting more once as many items as its first answer counted have been read.
template <typename Response, typename Parse>
std::expected<Response, DbtCloudError> every_page(const Credentials& credentials,
                                                  std::string_view path, std::string_view query,
                                                  Parse parse, const RequestLimits& limits,
                                                  const std::stop_token& stop) {
  const auto unexpected = [](std::string message) {
    return std::unexpected(DbtCloudError{DbtCloudError::UnexpectedResponse{std::move(message)}});
  };
  Response all;
  std::string listing(path);
  listing += query.empty() ? "" : "?";
  listing += query;
  std::string page_path = listing;
  std::unordered_set<std::int64_t> ids;      // of the items read so far
  std::optional<std::uint64_t> first_count;  // the first answer's total_count
  while (true) {
    if (stop.stop_requested()) return std::unexpected(request_stopped());
    auto body = get(credentials, page_path, limits, stop);
    if (!body) return std::unexpected(std::move(body.error()));
    auto page = parsed(parse(*body));
    if (!page) return std::unexpected(std::move(page.error()));
    const bool empty = page->data.empty();
    bool adds = false;
    for (auto& item : page->data) {
      adds = ids.insert(item.id).second || adds;
      all.data.push_back(std::move(item));
    }
    // The same items again (the first page, say, whatever the offset) are no further page.
    if (!empty && !adds) {
      return unexpected(fmt::format("the page of '{}' holds only items read before", page_path));
    }
    all.pagination = page->pagination;
    const std::size_t read = all.data.size();
    if (!page->pagination || page->pagination->total_count <= read) return all;
    const std::uint64_t total = page->pagination->total_count;
    if (empty) {
      return unexpected(fmt::format("the page of '{}' holds no items while its total_count is {}",
                                    page_path, total));
    }
    // A listing that grows as it is read would be read for ever: it may not count more once as
    // many items as its first answer counted have been read.
    if (!first_count) first_count = total;
    if (read >= *first_count) {
      return unexpected(
          fmt::format("the listing of '{}' has grown past the {} items its first page counted: "
                      "its total_count is {} after {} were read",
                      listing, *first_count, total, read));
    }
    page_path = fmt::format("{}?{}{}limit={}&offset={}", path, query, query.empty() ? "" : "&",
                            page_size, read);
  }
}

}  // namespace

DbtCloudError request_stopped() {
  return DbtCloudError{
      DbtCloudError::Request{http::HttpError{http::HttpError::Stopped{}}.to_string()}};
}

std::expected<JobsResponse, DbtCloudError> fetch_jobs(std::string_view credentials_file,
                                                      const RequestLimits& limits,
                                                      const std::stop_token& stop) {
  auto credentials = read_token(credentials_file);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  return every_page<JobsResponse>(*credentials, "jobs/", "", parse_jobs_response, limits, stop);
}

std::expected<RunsResponse, DbtCloudError> fetch_runs_in_progress(const Credentials& credentials,
                                                                  const RequestLimits& limits,
                                                                  const std::stop_token& stop) {
  return every_page<RunsResponse>(credentials, "runs/", "status=3", parse_runs_response, limits,
                                  stop);
}

}  // namespace vesk::runtime::dbt::cloud
