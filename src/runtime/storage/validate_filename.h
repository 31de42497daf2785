#pragma once

#include <expected>
#include <string_view>

#include "runtime/storage/storage_error.h"

namespace vesk::runtime::storage {

// Checks a name (asset, condition or lock name) that is about to become one path component or
// one object-key component, by the rule of platform::os::is_plain_file_name.
// Failure: StorageError::InvalidFilename carrying the name unchanged.
std::expected<void, StorageError> validate_filename(std::string_view name);

}  // namespace vesk::runtime::storage
