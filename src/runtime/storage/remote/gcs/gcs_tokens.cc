#include "runtime/storage/remote/gcs/google_token.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>
#include <variant>

#include "platform/os/home_dir.h"
#include "runtime/google_auth/google_token.h"
#include "runtime/google_auth/metadata_server.h"
#include "runtime/storage/remote/environment_variable.h"
#include "runtime/storage/remote/http_settings.h"

namespace vesk::runtime::storage::remote::gcs {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;

// A token is renewed this long before it expires, so that no request carries one that runs out
// while it is under way.
constexpr auto renew_before = 5min;

// The token endpoints answer a refused grant with an error status; the request fails on it and
// the answer's body is not read.
http::Settings token_settings() {
  http::Settings settings = object_store_http_settings();
  settings.fail_on_status = true;
  return settings;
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

std::expected<GoogleToken, ClientError> token_from_credentials_file(
    const http::Client& client, const std::filesystem::path& file, std::string_view scope,
    const platform::time::Clock& clock) {
  const auto asked_at = clock.now();
  auto answer = google_auth::token_from_adc_path(client, file, scope);
  if (!answer) return std::unexpected(ClientError::failed(answer.error().to_string()));
  GoogleToken token{std::move(answer->access_token), std::nullopt};
  if (answer->expires_in) token.expires_at = asked_at + std::chrono::seconds(*answer->expires_in);
  return token;
}

std::expected<GoogleToken, ClientError> token_from_metadata_server(
    const http::Client& client, const Endpoint& host, std::string_view scope,
    const platform::time::Clock& clock) {
  auto answer = google_auth::metadata_server_token(client, host.url(), scope);
  if (!answer) {
    return std::unexpected(ClientError::failed(
        std::visit([](const auto& failure) { return failure.detail; }, answer.error().variant)));
  }
  GoogleToken token{std::move(answer->access_token), std::nullopt};
  if (answer->expires_in)
    token.expires_at = clock.now() + std::chrono::seconds(*answer->expires_in);
  return token;
}

GoogleTokenProvider::GoogleTokenProvider(GoogleCredentialSources sources, std::string scope,
                                         const platform::time::Clock& clock)
    : sources_(std::move(sources)),
      scope_(std::move(scope)),
      clock_(&clock),
      token_http_(token_settings()),
      metadata_http_(metadata_service_http_settings()) {}

std::expected<std::string, ClientError> GoogleTokenProvider::get() const {
  {
    const std::lock_guard lock(mu_);
    if (cached_ && cached_->expires_at && clock_->now() < *cached_->expires_at - renew_before) {
      return cached_->access_token;
    }
  }
  auto fetched = fetch();
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  const std::lock_guard lock(mu_);
  cached_ = *fetched;
  return std::move(fetched->access_token);
}

std::expected<GoogleToken, ClientError> GoogleTokenProvider::fetch() const {
  const auto from_file = [&](const std::filesystem::path& file,
                             std::string_view what) -> std::expected<GoogleToken, ClientError> {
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
