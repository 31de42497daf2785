/*
 * Turns the yes-or-no answer of is_plain_file_name into a StorageError that owns a copy of the
 * refused name.
 */
#include "runtime/storage/validate_filename.h"

#include <string>

#include "platform/os/file_name.h"

namespace vesk::runtime::storage {

std::expected<void, StorageError> validate_filename(std::string_view name) {
  if (!platform::os::is_plain_file_name(name)) {
    return std::unexpected(StorageError{StorageError::InvalidFilename{std::string(name)}});
  }
  return {};
}

}  // namespace vesk::runtime::storage
