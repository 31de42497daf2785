#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http/client.h"
#include "platform/time/clock.h"
#include "runtime/google_auth/google_token.h"
#include "runtime/google_auth/token_provider.h"
#include "runtime/storage/remote/client_error.h"
#include "runtime/storage/remote/endpoint.h"
#include "runtime/storage/remote/request_deadline.h"

namespace vesk::runtime::storage::remote::gcs {

// Where the store's Google access tokens come from, in the order they are tried.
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

// Bearer tokens of one scope for a GCS client, from the first source that gives one: a
// credentials file (a service-account key signs an assertion of the scope for the token endpoint
// the key names; an authorised user's file trades its refresh token at Google's token endpoint
// for a token of the scopes granted at login), else the machine's default service account at the
// metadata server. Tokens are kept by a google_auth::TokenProvider of the client's own, under the
// credentials they came from (a credentials file is read at every get(), so a rewritten file
// counts at once): reused until five minutes before they expire (their lifetime counted from
// before the request), fetched once for the requests that need one at the same moment, a failure
// never kept. When no source gives a token, get() fails with a message that names what was tried
// ("no Google credentials found: ..."), never a token or a key. A fetch is one of the client's
// requests, bound by its deadline (ObjectClient::end_requests_by). Safe to call from several
// threads.
class GcsTokens {
 public:
  // `clock` decides when a token is renewed; not owned, it must outlive the object.
  GcsTokens(GoogleCredentialSources sources, std::string scope, const platform::time::Clock& clock);
  GcsTokens(const GcsTokens&) = delete;
  GcsTokens& operator=(const GcsTokens&) = delete;

  // A fetch is bound by `deadline`, the client's: it ends by then, and none starts after it
  // (Failed, "{source}: the token request not sent: ...", not_sent). `stop`, the client's own
  // (its settings' stop, the same for every caller of the object), ends a fetch under way
  // (Failed, "{source}: ... request stopped").
  std::expected<std::string, ClientError> get(const RequestDeadline& deadline,
                                              const std::stop_token& stop = {}) const;

 private:
  // The credentials a token comes from: a credentials file's text, read anew at every get(), or
  // the metadata server (no text); `what` names it in messages.
  struct Source {
    std::string_view what;
    std::optional<std::string> file_text;
  };

  // The first source that can give a token, its file read; the failure of a file that cannot be
  // read, or of none found.
  std::expected<Source, ClientError> source_of_token() const;
  std::expected<google_auth::AccessToken, ClientError> fetch(const Source& source,
                                                             const RequestDeadline& deadline,
                                                             const std::stop_token& stop) const;

  GoogleCredentialSources sources_;
  std::string scope_;
  const platform::time::Clock* clock_;  // not owned
  platform::http::Client token_http_;   // the token endpoints of credentials files
  platform::http::Client metadata_http_;
  google_auth::TokenProvider<ClientError> tokens_;  // keyed by the credentials and the scope
};

}  // namespace vesk::runtime::storage::remote::gcs
