#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "runtime/warehouse/connection_error.h"

namespace vesk::runtime::warehouse::snowflake {

// Key-pair authentication: a JSON Web Token signed with the user's RSA private key, whose public
// half the service knows by its fingerprint.

// How long a token is valid, in seconds. Each statement and each poll signs a fresh one.
inline constexpr std::uint64_t token_lifetime_secs = 60;

// The token's name of the user: the account's own part upper-cased (the full Unicode mapping), a
// '.', and the user upper-cased. The account's own part is the text before its first '.' (the
// region and cloud that an account locator may carry are not part of it), or, for an account
// that contains ".global", before its first '-': "xy12345.eu-central-1" and "etl_user" give
// "XY12345.ETL_USER", "myorg-acct" gives "MYORG-ACCT.ETL_USER".
std::string qualified_user_name(std::string_view account, std::string_view user);

// A token for `account` and `user`, signed with the PKCS#8 PEM key read anew from `key_path`,
// issued at `now_secs` (seconds since the epoch): the claims, compact and in order, are "iss"
// (qualified_user_name, ".SHA256:" and the standard Base64 of the SHA-256 digest of the public
// key's DER form), "sub" (qualified_user_name), "iat" and "exp" (60 seconds later). Fails with
// AuthFailed: "cannot read private key file: {}", "cannot parse PKCS#8 private key: {}" (a PKCS#1,
// encrypted, damaged or non-RSA key), "cannot encode public key: {}", "JWT encoding failed: {}".
// No message carries key material.
std::expected<std::string, ConnectionError> key_pair_token(std::string_view account,
                                                           std::string_view user,
                                                           const std::string& key_path,
                                                           std::uint64_t now_secs);

}  // namespace vesk::runtime::warehouse::snowflake
