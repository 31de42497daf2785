/*
 * Obtains Google access tokens over HTTP from credentials text. token_from_adc_text parses the
 * file and picks the grant: a service-account key goes to service_account_token, which signs an
 * assertion, while an authorised user's refresh token is sent as it stands. Both paths end in
 * `exchange`, which posts the form through `send` and reads the answer. Failures before the post
 * are AuthFailed and those from the post onwards are Http, so the kind of error tells which stage
 * failed.
 */
#include "runtime/google_auth/google_token.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>
#include <vector>

#include "platform/crypto/jwt.h"
#include "platform/crypto/rsa_private_key.h"
#include "platform/http/http_error.h"
#include "platform/http/message.h"
#include "platform/http/url_encoding.h"
#include "platform/json/json_writer.h"
#include "platform/os/os_error.h"
#include "platform/os/read_file.h"
#include "platform/text/blank.h"
#include "platform/time/clock.h"
#include "runtime/google_auth/google_credentials.h"

namespace vesk::runtime::google_auth {
namespace {

namespace http = platform::http;

// A service-account assertion is valid for an hour, the longest the token endpoint accepts.
constexpr std::uint64_t assertion_lifetime_secs = 3600;

// Returning std::unexpected rather than a full result lets functions with different value types
// use it, such as read_adc_text and service_account_token.
std::unexpected<GoogleAuthError> auth_failed(std::string detail) {
  return std::unexpected(GoogleAuthError{GoogleAuthError::AuthFailed{std::move(detail)}});
}

GoogleAuthError json_error(const std::string& description) {
  return GoogleAuthError{GoogleAuthError::Http{fmt::format("json: {}", description)}};
}

// Posts the form to `url` and reads the answer.
std::expected<TokenResponse, GoogleAuthError> exchange(
    const http::Client& agent, std::string url,
    const std::vector<std::pair<std::string, std::string>>& form,
    const http::Interruption& interruption) {
  auto body = send(agent,
                   http::Request{
                       .method = http::Method::post,
                       .url = std::move(url),
                       .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                       .body = http::form_urlencode(form),
                   },
                   interruption);
  // `send` has already classed the failure as Http with its final text, so it passes on unchanged.
  if (!body) return std::unexpected(std::move(body.error()));
  auto token = read_token_response(*body);
  if (!token) return std::unexpected(json_error(token.error().to_string()));
  // An empty token grants nothing: kept, it would be sent as a bare "Bearer " until it expired.
  if (platform::text::is_blank(token->access_token)) {
    return std::unexpected(GoogleAuthError{
        GoogleAuthError::Http{"the token endpoint's answer holds no access_token"}});
  }
  // The move has to be explicit: `*token` names a value inside the expected, so a plain return
  // would copy the strings.
  return std::move(*token);
}

}  // namespace

AccessToken access_token_of(TokenResponse answer, platform::time::SysTime asked_at) {
  AccessToken token{std::move(answer.access_token), std::nullopt};
  // Asked at 12:00:00 with a lifetime of 3600, the token expires at 13:00:00 even if the answer
  // came at 12:00:02, and TokenProvider stops reusing it at 12:55:00. Without a lifetime
  // `expires_at` stays nullopt, and the provider does not keep the token.
  if (answer.expires_in) token.expires_at = asked_at + std::chrono::seconds(*answer.expires_in);
  return token;
}

std::expected<std::string, GoogleAuthError> send(const http::Client& agent,
                                                 const http::Request& request,
                                                 const http::Interruption& interruption) {
  auto response = agent.send(request, interruption);
  if (!response) {
    const http::HttpError& error = response.error();
    // The case is told by its type, not its text, and must come before the general return, which
    // would give the description without the "json: " prefix.
    if (std::holds_alternative<http::HttpError::BodyTooLarge>(error.variant)) {
      return std::unexpected(json_error(error.to_string()));
    }
    return std::unexpected(GoogleAuthError{GoogleAuthError::Http{error.to_string()}});
  }
  return std::move(response->body);
}

std::expected<std::string, GoogleAuthError> read_adc_text(const std::filesystem::path& path) {
  auto text = platform::os::read_file(path);
  if (!text) {
    // The message holds the system's error text but not the path, so a caller that wants the path
    // shown has to add it.
    return auth_failed(
        fmt::format("cannot read ADC file: {}", platform::os::os_error_text(text.error())));
  }
  return std::move(*text);
}

std::expected<TokenResponse, GoogleAuthError> token_from_adc_text(
    const http::Client& agent, std::string_view text, std::string_view scope,
    const http::Interruption& interruption) {
  auto file = read_adc_file(text);
  if (!file) return auth_failed(fmt::format("cannot parse ADC file: {}", file.error().to_string()));
  // `key` points into `file`, and service_account_token takes views of its strings, so `file` must
  // live until that call returns. The variant has two alternatives, so when this test fails the
  // std::get below cannot throw.
  if (const auto* key = std::get_if<AdcFile::ServiceAccount>(&file->variant)) {
    return service_account_token(agent, key->client_email, key->private_key, key->token_uri, scope,
                                 interruption);
  }
  const auto& user = std::get<AdcFile::AuthorizedUser>(file->variant);
  return exchange(agent, std::string(google_token_url),
                  {{"client_id", user.client_id},
                   {"client_secret", user.client_secret},
                   {"refresh_token", user.refresh_token},
                   {"grant_type", "refresh_token"}},
                  interruption);
}

std::expected<TokenResponse, GoogleAuthError> service_account_token(
    const http::Client& agent, std::string_view client_email, std::string_view private_key,
    std::string_view token_uri, std::string_view scope, const http::Interruption& interruption) {
  // One clock reading serves both time claims, so they differ by exactly the lifetime: an `iat` of
  // 1700000000 gives an `exp` of 1700003600.
  const std::uint64_t now = platform::time::epoch_seconds(platform::time::system_clock().now());
  // ordered_json keeps the claims in the order they are added; plain nlohmann::json would sort
  // them by name and so change the text that is signed.
  nlohmann::ordered_json claims;
  claims["iss"] = client_email;
  claims["scope"] = scope;
  claims["aud"] = token_uri;
  claims["exp"] = now + assertion_lifetime_secs;
  claims["iat"] = now;
  // The key is parsed before the claims are written, so when both are bad the caller hears of the
  // invalid private key.
  auto key = platform::crypto::RsaPrivateKey::from_pem(private_key);
  if (!key) return auth_failed(fmt::format("invalid private key: {}", key.error().to_string()));
  // Texts of a key that are not UTF-8 cannot be written as JSON, so cannot be signed.
  auto claims_text = platform::json::write_compact(claims);
  if (!claims_text) {
    return auth_failed(fmt::format("JWT encoding failed: {}", claims_text.error().to_string()));
  }
  auto assertion = platform::crypto::encode_jwt_rs256(*key, *claims_text);
  if (!assertion) {
    return auth_failed(fmt::format("JWT encoding failed: {}", assertion.error().to_string()));
  }
  // The form goes to the same text that was signed as `aud`. Changing one without the other would
  // send the endpoint an assertion addressed to a different audience.
  return exchange(agent, std::string(token_uri),
                  {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                   {"assertion", std::move(*assertion)}},
                  interruption);
}

}  // namespace vesk::runtime::google_auth
