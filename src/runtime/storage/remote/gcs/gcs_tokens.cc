/*
 * Finds Google credentials and turns them into bearer tokens for one scope. get() picks a source,
 * derives a cache key from it and asks the token cache, which calls fetch() when it holds no
 * usable token. fetch() sends the request with the HTTP client that suits the source, and the
 * helper it calls dates the token from before the request. A file source is told from the metadata
 * server by whether file text is present, and that test steers the key, the client and the helper
 * alike.
 */
#include "runtime/storage/remote/gcs/gcs_tokens.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "platform/crypto/digest.h"
#include "platform/os/home_dir.h"
#include "runtime/google_auth/metadata_server.h"
#include "runtime/storage/remote/environment_variable.h"
#include "runtime/storage/remote/http_settings.h"

namespace vesk::runtime::storage::remote::gcs {
namespace {

namespace http = platform::http;
using google_auth::AccessToken;

// The token endpoints answer a refused grant with an error status; the request fails on it and
// the answer's body is not read.
http::Settings token_settings() {
  http::Settings settings = object_store_http_settings();
  // Overrides the false that object_store_http_settings() sets; its connect and stall limits stay
  // in force.
  settings.fail_on_status = true;
  return settings;
}

// What the messages say was tried before the metadata server.
constexpr std::string_view no_file_tried =
    "GOOGLE_APPLICATION_CREDENTIALS is not set, there is no application-default credentials "
    "file";

// The token that the credentials file of `text` grants for `scope`.
std::expected<AccessToken, ClientError> token_from_credentials_text(
    const http::Client& client, std::string_view text, std::string_view scope,
    const platform::time::Clock& clock, const http::Interruption& interruption) {
  // Taken before the request so that time spent waiting shortens the token's counted life and
  // never lengthens it: asked at 12:00:00 and answered at 12:00:04 with 3600 seconds, it counts as
  // expiring at 13:00:00, not 13:00:04.
  const auto asked_at = clock.now();
  auto answer = google_auth::token_from_adc_text(client, text, scope, interruption);
  if (!answer) return std::unexpected(ClientError::failed(answer.error().to_string()));
  return google_auth::access_token_of(std::move(*answer), asked_at);
}

// The token of the machine's default service account from the metadata server at `host`; its
// failure's detail is the message.
std::expected<AccessToken, ClientError> token_from_metadata_server(
    const http::Client& client, const Endpoint& host, std::string_view scope,
    const platform::time::Clock& clock, const http::Interruption& interruption) {
  const auto asked_at = clock.now();
  auto answer = google_auth::metadata_server_token(client, host.url(), scope, interruption);
  if (!answer) {
    // One generic lambda serves the whole variant, so every alternative must have a `detail` of
    // the same type; a new alternative without one does not compile.
    return std::unexpected(ClientError::failed(
        std::visit([](const auto& failure) { return failure.detail; }, answer.error().variant)));
  }
  return google_auth::access_token_of(std::move(*answer), asked_at);
}

}  // namespace

GoogleCredentialSources GoogleCredentialSources::from_environment() {
  GoogleCredentialSources sources;
  if (auto file = environment_variable("GOOGLE_APPLICATION_CREDENTIALS")) {
    sources.credentials_file = *file;
  }
  // CLOUDSDK_CONFIG replaces the home directory rather than adding to it: when the file is missing
  // there, ~/.config is not tried. With neither directory known the path stays empty, which
  // source_of_token() takes as no file.
  if (auto config = environment_variable("CLOUDSDK_CONFIG")) {
    sources.application_default_file =
        std::filesystem::path(*config) / "application_default_credentials.json";
  } else if (auto home = platform::os::home_dir()) {
    sources.application_default_file =
        *home / ".config" / "gcloud" / "application_default_credentials.json";
  }
  auto host = parse_endpoint(
      environment_variable("GCE_METADATA_HOST").value_or("metadata.google.internal"), "http");
  if (host) {
    sources.metadata_host = std::move(*host);
  } else {
    // A bad host is not an error yet, since a credentials file may make it irrelevant;
    // source_of_token() reports it only once both files are ruled out.
    sources.metadata_host_problem =
        fmt::format("GCE_METADATA_HOST is not usable: {}", host.error().to_string());
  }
  return sources;
}

// The cache gets the same clock that dates the requests, so that a token's expiry and the moment
// it is checked against are on one time scale.
GcsTokens::GcsTokens(GoogleCredentialSources sources, std::string scope,
                     const platform::time::Clock& clock)
    : sources_(std::move(sources)),
      scope_(std::move(scope)),
      clock_(&clock),
      token_http_(token_settings()),
      metadata_http_(metadata_service_http_settings()),
      tokens_(clock) {}

std::expected<std::string, ClientError> GcsTokens::get(const RequestDeadline& deadline,
                                                       const std::stop_token& stop) const {
  // Runs before the cache is consulted, so a credentials file that has become unreadable fails the
  // call even while a token fetched from it is still good.
  auto source = source_of_token();
  if (!source) return std::unexpected(std::move(source.error()));
  // Kept by the credentials they come from, under a digest (the key never holds them): a
  // rewritten file is other credentials, whose token is fetched anew.
  const std::string key = platform::crypto::sha256(
      source->file_text ? fmt::format("file\n{}\n{}", scope_, *source->file_text)
                        : fmt::format("metadata\n{}\n{}", sources_.metadata_host->url(), scope_));
  // Without a limit of its own the wait always ends with an outcome.
  return *tokens_.get(key, [&] { return fetch(*source, deadline, stop); });
}

std::expected<GcsTokens::Source, ClientError> GcsTokens::source_of_token() const {
  const auto read = [](const std::filesystem::path& file,
                       std::string_view what) -> std::expected<Source, ClientError> {
    auto text = google_auth::read_adc_text(file);
    if (!text) {
      return std::unexpected(
          ClientError::failed(fmt::format("{}: {}", what, text.error().to_string())));
    }
    return Source{what, std::move(*text)};
  };
  // A file named explicitly settles the choice: if it cannot be read the call fails, rather than
  // going on quietly under another identity.
  if (sources_.credentials_file) {
    return read(*sources_.credentials_file,
                "the credentials file named by GOOGLE_APPLICATION_CREDENTIALS");
  }
  // Passing an error code keeps exists() from throwing on a path that cannot be examined. The code
  // itself is not looked at; only the answer decides whether to go on to the metadata server.
  std::error_code ignored;
  if (!sources_.application_default_file.empty() &&
      std::filesystem::exists(sources_.application_default_file, ignored)) {
    return read(sources_.application_default_file, "the application-default credentials file");
  }
  if (!sources_.metadata_host) {
    return std::unexpected(ClientError::failed(fmt::format(
        "no Google credentials found: {}, and {}", no_file_tried, sources_.metadata_host_problem)));
  }
  // Reached only with metadata_host set. get() and fetch() dereference it without a check whenever
  // the source has no text, so the test above must stay ahead of this return.
  return Source{"the metadata server", std::nullopt};
}

std::expected<AccessToken, ClientError> GcsTokens::fetch(const Source& source,
                                                         const RequestDeadline& deadline,
                                                         const std::stop_token& stop) const {
  const http::Interruption interruption{.stop = stop};
  // Gives a client bound by the deadline, or nothing once it is too late to start, in which case
  // no request is made.
  auto http = deadline.client_for(source.file_text ? token_http_ : metadata_http_);
  if (!http) return std::unexpected(not_sent(fmt::format("{}: the token request", source.what)));
  if (source.file_text) {
    auto token =
        token_from_credentials_text(*http, *source.file_text, scope_, *clock_, interruption);
    if (!token) {
      return std::unexpected(
          ClientError::failed(fmt::format("{}: {}", source.what, token.error().to_string())));
    }
    return token;
  }
  auto token =
      token_from_metadata_server(*http, *sources_.metadata_host, scope_, *clock_, interruption);
  // Both files were ruled out before this source was chosen, so the message can truthfully list
  // them along with the server's own failure.
  if (!token) {
    return std::unexpected(ClientError::failed(
        fmt::format("no Google credentials found: {}, and the metadata server gave no token ({})",
                    no_file_tried, token.error().to_string())));
  }
  return token;
}

}  // namespace vesk::runtime::storage::remote::gcs
