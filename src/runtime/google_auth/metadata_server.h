#pragma once

#include <expected>
#include <string_view>

#include "platform/http/client.h"
#include "runtime/google_auth/google_auth_error.h"
#include "runtime/google_auth/google_credentials.h"

namespace vesk::runtime::google_auth {

// The token of the machine's default service account for `scope`, from the metadata server at
// `host_url` (scheme and authority, no final '/'): a GET of
// "/computeMetadata/v1/instance/service-accounts/default/token?scopes={scope}" with
// "Metadata-Flavor: Google". The lifetime is left out unless "expires_in" is a whole number of
// seconds that fits 32 bits unsigned. Every failure is Http with a detail of its own: the HTTP
// client's description, "status {}" for an answer other than 200, "the answer is not a JSON
// object", "the answer holds no access_token" (none, or one that is not text, empty or only white
// space). Blocks for the exchange, which `interruption` ends ("request stopped"); nothing is
// retried.
std::expected<TokenResponse, GoogleAuthError> metadata_server_token(
    const platform::http::Client& client, std::string_view host_url, std::string_view scope,
    const platform::http::Interruption& interruption = {});

}  // namespace vesk::runtime::google_auth
