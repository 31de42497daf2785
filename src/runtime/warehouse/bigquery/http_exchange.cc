/*
 * Sends BigQuery requests through the google_auth sender and restates its failures as
 * ConnectionError Http values, the kind that json_error also gives for an answer that is not JSON.
 */
#include "runtime/warehouse/bigquery/http_exchange.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "runtime/google_auth/google_token.h"

namespace vesk::runtime::warehouse::bigquery {

namespace http = platform::http;

std::expected<std::string, ConnectionError> send(const http::Client& agent,
                                                 const http::Request& request,
                                                 const http::Interruption& interruption) {
  auto body = google_auth::send(agent, request, interruption);
  if (!body) {
    // Only Http comes of a request; its text is the connection error's as it stands.
    const auto* failure = std::get_if<google_auth::GoogleAuthError::Http>(&body.error().variant);
    // The fallback to to_string() keeps an error of another kind from being read through a null
    // pointer; it still comes back as Http.
    return std::unexpected(ConnectionError{
        ConnectionError::Http{failure != nullptr ? failure->detail : body.error().to_string()}});
  }
  return std::move(*body);
}

ConnectionError json_error(const std::string& description) {
  return ConnectionError{ConnectionError::Http{fmt::format("json: {}", description)}};
}

}  // namespace vesk::runtime::warehouse::bigquery
