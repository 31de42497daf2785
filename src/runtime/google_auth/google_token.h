#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/client.h"
#include "platform/http/message.h"
#include "platform/time/clock.h"
#include "runtime/google_auth/google_auth_error.h"
#include "runtime/google_auth/google_credentials.h"

namespace vesk::runtime::google_auth {

// The OAuth 2.0 token endpoint of authorised-user credentials (a service-account key names its
// own).
inline constexpr std::string_view google_token_url = "https://oauth2.googleapis.com/token";

// An OAuth 2.0 access token and when it stops working (nullopt: not said).
struct AccessToken {
  std::string value;
  std::optional<platform::time::SysTime> expires_at;
};

// The token of a token endpoint's answer to a request made at `asked_at`: its lifetime is counted
// from before the request, so that the token is never taken to last longer than it does.
AccessToken access_token_of(TokenResponse answer, platform::time::SysTime asked_at);

// Sends one request to a Google API with `agent` and returns the body of its answer. Every failure
// is Http: the HTTP client's description ("http status: 403" for an error status, whose body is
// not read; "request stopped" for a request that `interruption` ended), or, for a body longer than
// the client's limit, "json: {}" with that description, since such a body is not JSON that can be
// read. A warehouse client on a Google API sends its own requests through it too.
std::expected<std::string, GoogleAuthError> send(
    const platform::http::Client& agent, const platform::http::Request& request,
    const platform::http::Interruption& interruption = {});

// OAuth 2.0 access tokens from Google credentials, for any Google API: the caller names the scope
// its requests need. Nothing is cached here: every call asks the token endpoint anew; callers read
// their credentials files at each use, so that a changed file counts at once, and keep tokens
// with a TokenProvider (token_provider.h) under the credentials they came from. Both block the
// calling thread for the exchange, sent with `agent` (so through its open connections) and ended
// by `interruption` (Http "request stopped"), for a caller that stops waiting; nothing is retried.
//
// Failures: credentials that cannot be read, parsed, or signed with are AuthFailed ("cannot read
// ADC file: {}", "cannot parse ADC file: {}", "invalid private key: {}", "JWT encoding failed:
// {}"); a token request that fails in any way is Http: the HTTP client's description ("http
// status: {}" for an error status), "json: {}" for an answer that is not JSON text, longer than
// the client's limit, or without a text "access_token", and "the token endpoint's answer holds no
// access_token" for one whose "access_token" is empty or only white space. No message holds a
// secret of the files.
// Both return the token endpoint's answer: the token and, when the answer says it, how many
// seconds it lasts, for a caller that keeps tokens.

// The text of the application-default credentials file at `path` (the path as given), read to be
// handed to token_from_adc_text; AuthFailed "cannot read ADC file: {}" when it cannot be read.
std::expected<std::string, GoogleAuthError> read_adc_text(const std::filesystem::path& path);

// The token of the application-default credentials file of `text`: for an "authorized_user" file,
// the refresh-token grant at Google's token endpoint, a form of "client_id", "client_secret",
// "refresh_token" and "grant_type" = "refresh_token" in that order (the scopes are those granted
// with the refresh token); for a "service_account" file, as service_account_token with `scope`.
std::expected<TokenResponse, GoogleAuthError> token_from_adc_text(
    const platform::http::Client& agent, std::string_view text, std::string_view scope,
    const platform::http::Interruption& interruption = {});

// The token of a service-account key: a JSON Web Token signed with RS256 over the compact claims
// {"iss": client_email, "scope": scope, "aud": token_uri, "exp": now + 3600, "iat": now} (whole
// seconds of the system clock, in that order), exchanged at `token_uri` exactly as given with the
// form "grant_type" = "urn:ietf:params:oauth:grant-type:jwt-bearer", "assertion" = the token.
// `private_key` is PEM text (PKCS#8 or PKCS#1).
std::expected<TokenResponse, GoogleAuthError> service_account_token(
    const platform::http::Client& agent, std::string_view client_email,
    std::string_view private_key, std::string_view token_uri, std::string_view scope,
    const platform::http::Interruption& interruption = {});

}  // namespace vesk::runtime::google_auth
