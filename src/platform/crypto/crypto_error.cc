#include "platform/crypto/crypto_error.h"

#include <type_traits>

namespace vesk::platform::crypto {

std::string CryptoError::to_string() const {
  return std::visit(
      [](const auto& error) -> std::string {
        using T = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<T, InvalidKey>) {
          return error.reason;
        } else if constexpr (std::is_same_v<T, EncryptedKey>) {
          return "the private key is encrypted (only unencrypted keys are supported)";
        } else if constexpr (std::is_same_v<T, NotRsaKey>) {
          return "the private key is not an RSA key";
        } else {
          return error.reason;
        }
      },
      variant);
}

}  // namespace vesk::platform::crypto
