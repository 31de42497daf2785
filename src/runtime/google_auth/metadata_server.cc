/*
 * Fetches a token from the metadata server with one GET, then checks the answer in stages:
 * transport, status, JSON object, access token, lifetime. A failure in the first four ends the
 * call, while an unusable lifetime just leaves `expires_in` empty. The body is read as a plain
 * JSON value, and the errors about it are fixed texts that quote nothing from it.
 */
#include "runtime/google_auth/metadata_server.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "platform/http/message.h"
#include "platform/http/url_encoding.h"
#include "platform/json/json_value.h"
#include "platform/text/blank.h"

namespace vesk::runtime::google_auth {
namespace {

namespace http = platform::http;

std::unexpected<GoogleAuthError> metadata_failed(std::string detail) {
  return std::unexpected(GoogleAuthError{GoogleAuthError::Http{std::move(detail)}});
}

}  // namespace

std::expected<TokenResponse, GoogleAuthError> metadata_server_token(
    const http::Client& client, std::string_view host_url, std::string_view scope,
    const http::Interruption& interruption) {
  // The scope is encoded because it stands in a query string, where a raw '&' or space would cut
  // the parameter short or break the URL.
  const std::string url =
      fmt::format("{}/computeMetadata/v1/instance/service-accounts/default/token?scopes={}",
                  host_url, http::percent_encode(scope));
  auto response = client.send(
      http::Request{http::Method::get, url, {{"Metadata-Flavor", "Google"}}, {}}, interruption);
  if (!response) return metadata_failed(response.error().to_string());
  // Other success codes are refused too: a 204 gives "status 204".
  if (response->status != 200) return metadata_failed(fmt::format("status {}", response->status));
  auto document = platform::json::parse_value(response->body);
  if (!document || !document->is_object()) {
    return metadata_failed("the answer is not a JSON object");
  }
  // The tests below depend on their order: the end iterator must not be dereferenced, and get_ref
  // throws when the value is not a string.
  auto token = document->find("access_token");
  // An empty token grants nothing: kept, it would be sent as a bare "Bearer " until it expired.
  if (token == document->end() || !token->is_string() ||
      platform::text::is_blank(token->get_ref<const std::string&>())) {
    return metadata_failed("the answer holds no access_token");
  }
  TokenResponse result{token->get<std::string>(), std::nullopt};
  // The unsigned test turns away -1, 3599.5 and the text "3599". The range test keeps the cast
  // from wrapping: 4294967296 would become 0.
  if (auto lifetime = document->find("expires_in");
      lifetime != document->end() && lifetime->is_number_unsigned() &&
      lifetime->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    result.expires_in = static_cast<std::uint32_t>(lifetime->get<std::uint64_t>());
  }
  return result;
}

}  // namespace vesk::runtime::google_auth
