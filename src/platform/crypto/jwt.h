#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/rsa_private_key.h"

namespace vesk::platform::crypto {

// A JSON Web Token in compact form signed with RS256: the header {"alg":"RS256","typ":"JWT"} (no
// key id), the caller's claims JSON text exactly as given, and the signature, each
// base64url-encoded and joined by '.'.
std::expected<std::string, CryptoError> encode_jwt_rs256(const RsaPrivateKey& key,
                                                         std::string_view claims_json);

}  // namespace vesk::platform::crypto
