#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/crypto/crypto_error.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY, kept out of this header

namespace vesk::platform::crypto {

// An unencrypted RSA private key loaded from PEM text. Loading never prompts for a pass phrase: an
// encrypted key is refused. Signing with one key from several threads at once is safe.
class RsaPrivateKey {
 public:
  // PKCS#8 ("BEGIN PRIVATE KEY") or PKCS#1 ("BEGIN RSA PRIVATE KEY") PEM text.
  static std::expected<RsaPrivateKey, CryptoError> from_pem(std::string_view pem);
  // PKCS#8 PEM text only; a PKCS#1 key fails as InvalidKey.
  static std::expected<RsaPrivateKey, CryptoError> from_pkcs8_pem(std::string_view pem);

  // The RSASSA-PKCS1-v1_5 signature with SHA-256 of `data` (the JWS algorithm RS256), raw bytes.
  std::expected<std::string, CryptoError> sign_rs256(std::string_view data) const;

  // The public half as DER SubjectPublicKeyInfo bytes (what public-key fingerprints are taken of).
  std::expected<std::string, CryptoError> public_key_der() const;

 private:
  struct PkeyFree {
    void operator()(evp_pkey_st* key) const;
  };
  explicit RsaPrivateKey(std::unique_ptr<evp_pkey_st, PkeyFree> key);

  std::unique_ptr<evp_pkey_st, PkeyFree> key_;
};

}  // namespace vesk::platform::crypto
