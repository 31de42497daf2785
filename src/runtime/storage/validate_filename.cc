#include "runtime/storage/validate_filename.h"

#include <string>

namespace vesk::runtime::storage {

std::expected<void, StorageError> validate_filename(std::string_view name) {
  constexpr std::string_view kForbidden("/\\\0", 3);
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(kForbidden) != std::string_view::npos) {
    return std::unexpected(StorageError{StorageError::InvalidFilename{std::string(name)}});
  }
  return {};
}

}  // namespace vesk::runtime::storage
