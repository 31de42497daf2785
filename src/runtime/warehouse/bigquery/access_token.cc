/*
 * Finds the credentials file of a BigQuery connection and turns it into an access token, asking
 * Google only when the shared keeper has no usable one. Each request for a token first reads the
 * file, because its text is part of the key under which the token is kept. The keeper gets that
 * key with a callback, and the callback carries out the exchange that fits the kind of file.
 * Errors of the Google layer are mapped to ConnectionError on the way out, so callers handle one
 * error type.
 */
#include "runtime/warehouse/bigquery/access_token.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/crypto/digest.h"
#include "platform/os/home_dir.h"
#include "platform/os/os_error.h"
#include "platform/os/read_file.h"
#include "platform/time/clock.h"
#include "runtime/google_auth/google_credentials.h"
#include "runtime/google_auth/google_token.h"
#include "runtime/warehouse/bigquery/endpoints.h"
#include "runtime/warehouse/bigquery/identity_template.h"

namespace vesk::runtime::warehouse::bigquery {
namespace {

namespace http = platform::http;
using google_auth::AccessToken;

std::unexpected<ConnectionError> auth_failed(std::string detail) {
  return std::unexpected(ConnectionError{ConnectionError::AuthFailed{std::move(detail)}});
}

// Takes the error by value so that its text can be moved out. Whatever is not AuthFailed is taken
// to be Http: std::get throws if the variant holds anything else, so a new alternative needs its
// own branch here.
ConnectionError connection_error(google_auth::GoogleAuthError error) {
  if (auto* failed = std::get_if<google_auth::GoogleAuthError::AuthFailed>(&error.variant)) {
    return ConnectionError{ConnectionError::AuthFailed{std::move(failed->detail)}};
  }
  auto& http_failure = std::get<google_auth::GoogleAuthError::Http>(error.variant);
  return ConnectionError{ConnectionError::Http{std::move(http_failure.detail)}};
}

// How a credentials file is read: as application-default credentials (tagged by "type") or as a
// service-account key.
enum class Kind : char { application_default = 'a', key = 'k' };

struct CredentialsFile {
  Kind kind;
  std::string text;
};

std::expected<CredentialsFile, ConnectionError> read_credentials_file(
    const BigQueryCredentials& credentials) {
  const auto read_adc =
      [](const std::filesystem::path& path) -> std::expected<CredentialsFile, ConnectionError> {
    auto text = google_auth::read_adc_text(path);
    if (!text) return std::unexpected(connection_error(std::move(text.error())));
    return CredentialsFile{Kind::application_default, std::move(*text)};
  };
  // An identity environment without the name falls through to the keyfile. Once the name is there
  // the choice is final: a value that cannot be expanded or a file that cannot be read is returned
  // as an error, and the keyfile is not tried.
  if (credentials.identity_env) {
    const auto named = credentials.identity_env->find("GOOGLE_APPLICATION_CREDENTIALS");
    if (named != credentials.identity_env->end()) {
      auto path = expand_identity_value(named->second);
      if (!path) return std::unexpected(std::move(path.error()));
      return read_adc(*path);
    }
  }
  if (credentials.keyfile) {
    auto text = platform::os::read_file(*credentials.keyfile);
    if (!text) {
      return auth_failed(
          fmt::format("cannot read keyfile: {}", platform::os::os_error_text(text.error())));
    }
    return CredentialsFile{Kind::key, std::move(*text)};
  }
  const std::filesystem::path home = platform::os::home_dir().value_or(".");
  return read_adc(home / ".config/gcloud/application_default_credentials.json");
}

// The exchange of the file's token, its lifetime counted from before the request; `interruption`
// ends its request.
std::expected<AccessToken, ConnectionError> exchange(const http::Client& agent,
                                                     const CredentialsFile& file,
                                                     const http::Interruption& interruption) {
  // Taken before the request so that the time the answer needs on its way shortens the reckoned
  // life: a token good for 3600 seconds whose answer took 2 counts as good for 3598 from its
  // arrival.
  const auto asked_at = platform::time::system_clock().now();
  std::expected<google_auth::TokenResponse, google_auth::GoogleAuthError> answer;
  if (file.kind == Kind::application_default) {
    answer = google_auth::token_from_adc_text(agent, file.text, bigquery_scope, interruption);
  } else {
    // A service-account key brings its own token endpoint in `token_uri`, so the address of the
    // exchange comes from the file.
    auto key = google_auth::read_credentials(file.text);
    if (!key) return auth_failed(fmt::format("cannot parse keyfile: {}", key.error().to_string()));
    answer = google_auth::service_account_token(agent, key->client_email, key->private_key,
                                                key->token_uri, bigquery_scope, interruption);
  }
  if (!answer) return std::unexpected(connection_error(std::move(answer.error())));
  return google_auth::access_token_of(std::move(*answer), asked_at);
}

}  // namespace

BigQueryTokens& shared_bigquery_tokens() {
  // Never destroyed: work abandoned on a runtime's threads may still ask it for a token while the
  // process exits.
  static BigQueryTokens& tokens =
      *std::make_unique<BigQueryTokens>(platform::time::system_clock()).release();
  return tokens;
}

std::optional<std::expected<std::string, ConnectionError>> bigquery_access_token(
    const http::Client& agent, const BigQueryTokens& tokens, const BigQueryCredentials& credentials,
    const google_auth::TokenWait& wait) {
  // Read before the keeper is asked, so a file that has become unreadable fails the call even
  // while a token made from it is still kept.
  auto file = read_credentials_file(credentials);
  if (!file) return std::unexpected(std::move(file.error()));
  // A digest of the credentials: the key never holds them.
  const std::string key = platform::crypto::sha256(
      fmt::format("{}\n{}\n{}", static_cast<char>(file->kind), bigquery_scope, file->text));
  // The fetch is this caller's: its stop ends the fetch as it ends the wait for another's.
  const http::Interruption interruption{wait.stop};
  // The callback holds `file` and `interruption` by reference, so it may run only until `get`
  // returns.
  return tokens.get(
      key, [&] { return exchange(agent, *file, interruption); }, wait);
}

}  // namespace vesk::runtime::warehouse::bigquery
