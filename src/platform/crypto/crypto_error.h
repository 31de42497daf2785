#pragma once

#include <string>
#include <variant>

namespace vesk::platform::crypto {

// The error of key loading and signing. No variant carries key material: the texts are OpenSSL's
// error-code descriptions (such as "error:1E08010C:DECODER routines::unsupported") or fixed words.
struct CryptoError {
  struct InvalidKey {
    std::string reason;  // OpenSSL's description of why the PEM text did not load
  };
  struct EncryptedKey {};
  struct NotRsaKey {};
  struct Signing {
    std::string reason;  // OpenSSL's description
  };
  std::variant<InvalidKey, EncryptedKey, NotRsaKey, Signing> variant;

  // "{}", "the private key is encrypted (only unencrypted keys are supported)",
  // "the private key is not an RSA key", "{}"
  std::string to_string() const;
};

}  // namespace vesk::platform::crypto
