#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/http/client.h"
#include "runtime/google_auth/token_provider.h"
#include "runtime/subprocess/env_map.h"
#include "runtime/warehouse/connection_error.h"

namespace vesk::runtime::warehouse::bigquery {

// Where BigQuery's access tokens are kept.
using BigQueryTokens = google_auth::TokenProvider<ConnectionError>;

// The keeper that every BigQuery connection of the process shares. Process-wide because a
// connection is opened anew for each evaluation (by evaluate and by serve alike), while a token
// lasts an hour: two queries within its life, on one connection or on two, make one token
// exchange. Safe to share: tokens are kept under the identity of the credentials they came from
// (a digest of the credentials file's text, its kind and the scope), so a connection only ever
// gets a token of the credentials it names, and a changed file is a new identity. Made on first
// use, dated by the system clock, and never destroyed.
BigQueryTokens& shared_bigquery_tokens();

// The credentials of a BigQuery connection: the settings that decide where its tokens come from.
struct BigQueryCredentials {
  const std::optional<subprocess::EnvMap>& identity_env;
  const std::optional<std::string>& keyfile;
};

// An access token with the BigQuery scope from the first of: the file that the identity
// environment's "GOOGLE_APPLICATION_CREDENTIALS" names (its "${NAME}" references expanded), read
// as application-default credentials; the keyfile, read as a service-account key (AuthFailed
// "cannot read keyfile: {}", "cannot parse keyfile: {}"); the application-default credentials
// file ".config/gcloud/application_default_credentials.json" under the home directory ("."
// without one). The process's own "GOOGLE_APPLICATION_CREDENTIALS" is not read. Paths are used as
// written. The file is read at every call; its token is taken from `tokens` while it lasts, else
// exchanged with `agent` (google_token.h; the failures of that exchange are AuthFailed and Http
// with its texts), whose settings bound the exchange's requests, and which `wait.stop` ends as it
// ends the wait. nullopt when `wait` ended before a token came. Blocking.
std::optional<std::expected<std::string, ConnectionError>> bigquery_access_token(
    const platform::http::Client& agent, const BigQueryTokens& tokens,
    const BigQueryCredentials& credentials, const google_auth::TokenWait& wait);

}  // namespace vesk::runtime::warehouse::bigquery
