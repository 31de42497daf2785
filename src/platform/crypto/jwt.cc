#include "platform/crypto/jwt.h"

#include "platform/crypto/encoding.h"

namespace vesk::platform::crypto {

std::expected<std::string, CryptoError> encode_jwt_rs256(const RsaPrivateKey& key,
                                                         std::string_view claims_json) {
  std::string token = base64url_encode(R"({"alg":"RS256","typ":"JWT"})");
  token += '.';
  token += base64url_encode(claims_json);
  auto signature = key.sign_rs256(token);
  if (!signature) return std::unexpected(std::move(signature.error()));
  token += '.';
  token += base64url_encode(*signature);
  return token;
}

}  // namespace vesk::platform::crypto
