#include "platform/http/http_error.h"

#include <fmt/format.h>

#include <type_traits>

namespace vesk::platform::http {

std::string HttpError::to_string() const {
  return std::visit(
      [](const auto& error) -> std::string {
        using T = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<T, Transport>) {
          return error.message;
        } else if constexpr (std::is_same_v<T, Status>) {
          return fmt::format("http status: {}", error.status);
        } else if constexpr (std::is_same_v<T, BodyTooLarge>) {
          return fmt::format("response body is larger than {} bytes", error.limit);
        } else if constexpr (std::is_same_v<T, InvalidRequest>) {
          return fmt::format("invalid request: {}", error.reason);
        } else if constexpr (std::is_same_v<T, CertificateFile>) {
          return fmt::format("cannot read the certificate file named by SSL_CERT_FILE ({}): {}",
                             error.path, error.reason);
        } else {
          return "request stopped";
        }
      },
      variant);
}

}  // namespace vesk::platform::http
