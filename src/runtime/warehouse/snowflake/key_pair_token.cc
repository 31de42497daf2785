/*
 * Builds the signed login token in a chain of steps that stops at the first failure: the key file
 * is read, checked and parsed, its public half encoded and hashed, then the claims written as JSON
 * and signed. Each failure leaves as AuthFailed through auth_failed, so the caller meets one kind
 * of error whichever step broke. Nothing is kept between calls, so a replaced key file counts from
 * the next token on.
 */
#include "runtime/warehouse/snowflake/key_pair_token.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/crypto/digest.h"
#include "platform/crypto/encoding.h"
#include "platform/crypto/jwt.h"
#include "platform/crypto/rsa_private_key.h"
#include "platform/json/json_writer.h"
#include "platform/os/os_error.h"
#include "platform/os/read_file.h"
#include "platform/text/lossy_utf8.h"
#include "platform/text/upper_case.h"

namespace vesk::runtime::warehouse::snowflake {
namespace {

namespace crypto = platform::crypto;

std::unexpected<ConnectionError> auth_failed(std::string detail) {
  return std::unexpected(ConnectionError{ConnectionError::AuthFailed{std::move(detail)}});
}

}  // namespace

std::string qualified_user_name(std::string_view account, std::string_view user) {
  // "org-x1.global" is cut at index 3 and gives ORG, while "org-x1.eu" is cut at the '.' and gives
  // ORG-X1. When the character is absent, find returns npos and substr keeps the whole text.
  const char end = account.find(".global") != std::string_view::npos ? '-' : '.';
  const std::string_view own = account.substr(0, account.find(end));
  return platform::text::to_upper(own) + "." + platform::text::to_upper(user);
}

std::expected<std::string, ConnectionError> key_pair_token(std::string_view account,
                                                           std::string_view user,
                                                           const std::string& key_path,
                                                           std::uint64_t now_secs) {
  const std::string name = qualified_user_name(account, user);
  auto pem = platform::os::read_file(key_path);
  if (!pem) {
    return auth_failed(
        fmt::format("cannot read private key file: {}", platform::os::os_error_text(pem.error())));
  }
  // Checked before parsing, so bytes that are not UTF-8 are reported as an unreadable file, not as
  // a bad PKCS#8 key.
  if (!platform::text::is_valid_utf8(*pem)) {
    return auth_failed("cannot read private key file: file is not valid UTF-8");
  }
  auto key = crypto::RsaPrivateKey::from_pkcs8_pem(*pem);
  if (!key) {
    return auth_failed(fmt::format("cannot parse PKCS#8 private key: {}", key.error().to_string()));
  }
  auto public_key = key->public_key_der();
  if (!public_key) {
    return auth_failed(fmt::format("cannot encode public key: {}", public_key.error().to_string()));
  }
  const std::string fingerprint = crypto::base64_encode(crypto::sha256(*public_key));
  // ordered_json keeps members in insertion order; plain json would sort them by key and put "exp"
  // first.
  nlohmann::ordered_json claims;
  claims["iss"] = fmt::format("{}.SHA256:{}", name, fingerprint);
  claims["sub"] = name;
  claims["iat"] = now_secs;
  claims["exp"] = now_secs + token_lifetime_secs;
  // Names that are not UTF-8 cannot be written as JSON, so cannot be signed.
  auto claims_text = platform::json::write_compact(claims);
  if (!claims_text) {
    return auth_failed(fmt::format("JWT encoding failed: {}", claims_text.error().to_string()));
  }
  auto token = crypto::encode_jwt_rs256(*key, *claims_text);
  if (!token) return auth_failed(fmt::format("JWT encoding failed: {}", token.error().to_string()));
  return std::move(*token);
}

}  // namespace vesk::runtime::warehouse::snowflake
