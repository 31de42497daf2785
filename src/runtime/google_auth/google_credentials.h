#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json/json_error.h"

namespace vesk::runtime::google_auth {

// The credential files and token answers of Google's OAuth 2.0 flows, read from JSON text with
// the typed reader: every member listed is a required text, other members are ignored, a member
// given twice is "duplicate field `{}`", and a record may be written as an array of its members'
// values in the order listed. Messages name positions and kinds of values, never a value's text
// (the files hold private keys and refresh tokens).

// A service-account key: "client_email", "private_key" (RSA, PEM), "token_uri".
struct Credentials {
  std::string client_email;
  std::string private_key;
  std::string token_uri;

  bool operator==(const Credentials&) const = default;
};

// An application-default credentials file, tagged by "type": "authorized_user" with
// "client_id", "client_secret", "refresh_token", or "service_account" with a key's members.
struct AdcFile {
  struct AuthorizedUser {
    std::string client_id;
    std::string client_secret;
    std::string refresh_token;

    bool operator==(const AuthorizedUser&) const = default;
  };
  using ServiceAccount = Credentials;

  std::variant<AuthorizedUser, ServiceAccount> variant;

  bool operator==(const AdcFile&) const = default;
};

// "struct Credentials"; a "type" member is ignored, not needed.
std::expected<Credentials, platform::json::Error> read_credentials(std::string_view text);

// "internally tagged enum AdcFile": no "type" is "missing field `type`", another tag "unknown
// variant `{}`, expected `authorized_user` or `service_account`"; the body as "struct variant
// AdcFile::AuthorizedUser" or "struct Credentials".
std::expected<AdcFile, platform::json::Error> read_adc_file(std::string_view text);

// A token endpoint's answer: "access_token", a required text, and "expires_in", the token's
// lifetime in seconds from the answer. A lifetime that is not a whole number of seconds in range
// is left out rather than refused: the token works all the same, its holder only cannot tell how
// long it may keep it.
struct TokenResponse {
  std::string access_token;
  std::optional<std::uint32_t> expires_in;

  bool operator==(const TokenResponse&) const = default;
};

// "struct TokenResponse".
std::expected<TokenResponse, platform::json::Error> read_token_response(std::string_view text);

}  // namespace vesk::runtime::google_auth
