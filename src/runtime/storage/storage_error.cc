/*
 * Turns storage errors into message text and operating-system error codes into storage errors.
 * to_string visits the variant with Render, which must have an overload for each alternative or
 * the visit does not compile.
 */
#include "runtime/storage/storage_error.h"

#include <fmt/format.h>

#include "platform/os/os_error.h"

namespace vesk::runtime::storage {
namespace {

struct Render {
  std::string operator()(const StorageError::Io& e) const {
    return fmt::format("I/O error: {}", e.message);
  }
  std::string operator()(const StorageError::Json& e) const {
    return fmt::format("failed to serialize/deserialize: {}", e.message);
  }
  std::string operator()(const StorageError::InvalidFilename& e) const {
    return fmt::format("invalid filename: {}", e.name);
  }
  std::string operator()(const StorageError::UnknownBackendType& e) const {
    return fmt::format("unknown backend type: {}", e.type);
  }
};

}  // namespace

// The text comes from the code alone, so ENOENT later renders as "I/O error: No such file or
// directory (os error 2)".
StorageError StorageError::os(const std::error_code& error) {
  return StorageError{Io{platform::os::os_error_text(error)}};
}

std::string StorageError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::storage
