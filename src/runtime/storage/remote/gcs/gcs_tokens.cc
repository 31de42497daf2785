#include "runtime/storage/remote/gcs/gcs_tokens.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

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
  settings.fail_on_status = true;
  return settings;
}

// The token that the credentials file `file` grants for `scope`.
std::expected<AccessToken, ClientError> token_from_credentials_file(
    const http::Client& client, const std::filesystem::path& file, std::string_view scope,
    const platform::time::Clock& clock) {
  const auto asked_at = clock.now();
  auto answer = google_auth::token_from_adc_path(client, file, scope);
  if (!answer) return std::unexpected(ClientError::failed(answer.error().to_string()));
  return google_auth::access_token_of(std::move(*answer), asked_at);
}

// The token of the machine's default service account from the metadata server at `host`; its
// failure's detail is the message.
std::expected<AccessToken, ClientError> token_from_metadata_server(
    const http::Client& client, const Endpoint& host, std::string_view scope,
    const platform::time::Clock& clock) {
  const auto asked_at = clock.now();
  auto answer = google_auth::metadata_server_token(client, host.url(), scope);
  if (!answer) {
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
    sources.metadata_host_problem =
        fmt::format("GCE_METADATA_HOST is not usable: {}", host.error().to_string());
  }
  return sources;
}

GcsTokens::GcsTokens(GoogleCredentialSources sources, std::string scope,
                     const platform::time::Clock& clock)
    : sources_(std::move(sources)),
      scope_(std::move(scope)),
      clock_(&clock),
      token_http_(token_settings()),
      metadata_http_(metadata_service_http_settings()),
      tokens_(clock) {}

std::expected<std::string, ClientError> GcsTokens::get() const {
  // Without a limit of its own the wait always ends with an outcome.
  return *tokens_.get(scope_, [this] { return fetch(); });
}

std::expected<AccessToken, ClientError> GcsTokens::fetch() const {
  const auto from_file = [&](const std::filesystem::path& file,
                             std::string_view what) -> std::expected<AccessToken, ClientError> {
    auto token = token_from_credentials_file(token_http_, file, scope_, *clock_);
    if (!token)
      return std::unexpected(
          ClientError::failed(fmt::format("{}: {}", what, token.error().to_string())));
    return token;
  };
  if (sources_.credentials_file) {
    return from_file(*sources_.credentials_file,
                     "the credentials file named by GOOGLE_APPLICATION_CREDENTIALS");
  }
  std::error_code ignored;
  if (!sources_.application_default_file.empty() &&
      std::filesystem::exists(sources_.application_default_file, ignored)) {
    return from_file(sources_.application_default_file, "the application-default credentials file");
  }
  const std::string tried =
      "GOOGLE_APPLICATION_CREDENTIALS is not set, there is no application-default credentials "
      "file";
  if (!sources_.metadata_host) {
    return std::unexpected(ClientError::failed(fmt::format(
        "no Google credentials found: {}, and {}", tried, sources_.metadata_host_problem)));
  }
  auto token = token_from_metadata_server(metadata_http_, *sources_.metadata_host, scope_, *clock_);
  if (!token) {
    return std::unexpected(ClientError::failed(
        fmt::format("no Google credentials found: {}, and the metadata server gave no token ({})",
                    tried, token.error().to_string())));
  }
  return token;
}

}  // namespace vesk::runtime::storage::remote::gcs
