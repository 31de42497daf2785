#include "runtime/warehouse/bigquery/http_exchange.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

namespace vesk::runtime::warehouse::bigquery {

namespace http = platform::http;

std::expected<std::string, ConnectionError> send(const http::Client& agent,
                                                 const http::Request& request) {
  auto response = agent.send(request);
  if (!response) {
    const http::HttpError& error = response.error();
    if (std::holds_alternative<http::HttpError::BodyTooLarge>(error.variant)) {
      return std::unexpected(json_error(error.to_string()));
    }
    return std::unexpected(ConnectionError{ConnectionError::Http{error.to_string()}});
  }
  return std::move(response->body);
}

ConnectionError json_error(const std::string& description) {
  return ConnectionError{ConnectionError::Http{fmt::format("json: {}", description)}};
}

}  // namespace vesk::runtime::warehouse::bigquery
