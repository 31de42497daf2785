#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/client.h"
#include "platform/time/clock.h"
#include "runtime/storage/remote/client_error.h"
#include "runtime/storage/remote/endpoint.h"

namespace vesk::runtime::storage::remote::gcs {

// An OAuth 2.0 access token and when it stops working (nullopt: not said).
struct GoogleToken {
  std::string access_token;
  std::optional<platform::time::SysTime> expires_at;
};

// Where Google access tokens come from, in the order they are tried.
struct GoogleCredentialSources {
  // GOOGLE_APPLICATION_CREDENTIALS of the process; when set, it is the only source tried.
  std::optional<std::filesystem::path> credentials_file;
  // "application_default_credentials.json" in CLOUDSDK_CONFIG, else in ~/.config/gcloud; used
  // when a file stands there.
  std::filesystem::path application_default_file;
  // GCE_METADATA_HOST, else "metadata.google.internal", over http; nullopt when the variable does
  // not hold a host (the reason is kept for the message).
  std::optional<Endpoint> metadata_host;
  std::string metadata_host_problem;

  // Read from the process environment now; nothing is read from files or the network.
  static GoogleCredentialSources from_environment();
};

// The token that a Google credentials file grants for `scope`: a service-account key ("type":
// "service_account") signs an assertion of `scope` for the token endpoint the key names; an
// authorised user's file ("authorized_user") trades its refresh token at Google's token endpoint
// for a token of the scopes granted at login. The lifetime the endpoint gives is counted from
// before the request, so the token is never taken to last longer than it does. `client` must
// fail on an error status. Messages name what went wrong, never a key or a token.
std::expected<GoogleToken, ClientError> token_from_credentials_file(
    const platform::http::Client& client, const std::filesystem::path& file, std::string_view scope,
    const platform::time::Clock& clock);

// The token of the machine's default service account from the metadata server at `host`
// (google_auth::metadata_server_token; its failure's detail is the message), its lifetime counted
// from the answer.
std::expected<GoogleToken, ClientError> token_from_metadata_server(
    const platform::http::Client& client, const Endpoint& host, std::string_view scope,
    const platform::time::Clock& clock);

// Bearer tokens of one scope for a client, fetched on first use and kept until five minutes
// before they expire. When no source gives a token, get() fails with a message that names what
// was tried ("no Google credentials found: ..."), never a token or a key. Safe to call from
// several threads; no lock is held while a token is fetched.
class GoogleTokenProvider {
 public:
  // `clock` decides when a token is renewed; not owned, it must outlive the provider.
  GoogleTokenProvider(GoogleCredentialSources sources, std::string scope,
                      const platform::time::Clock& clock);
  GoogleTokenProvider(const GoogleTokenProvider&) = delete;
  GoogleTokenProvider& operator=(const GoogleTokenProvider&) = delete;

  std::expected<std::string, ClientError> get() const;

 private:
  std::expected<GoogleToken, ClientError> fetch() const;

  GoogleCredentialSources sources_;
  std::string scope_;
  const platform::time::Clock* clock_;  // not owned
  platform::http::Client token_http_;   // the token endpoints of credentials files
  platform::http::Client metadata_http_;
  mutable std::mutex mu_;
  mutable std::optional<GoogleToken> cached_;  // guarded by mu_
};

}  // namespace vesk::runtime::storage::remote::gcs
