#pragma once

#include <expected>
#include <string_view>

#include "runtime/storage/storage_error.h"

namespace vesk::runtime::storage {

// Checks a name (asset, condition or lock name) that is about to become one path component or
// one object-key component. Refused: the empty name, "." and "..", and any name containing '/',
// '\' or NUL (C APIs would cut the name short at a NUL). Everything else passes, also names that
// begin with a dot, contain ".." next to other characters, spaces or non-ASCII letters.
// Failure: StorageError::InvalidFilename carrying the name unchanged.
std::expected<void, StorageError> validate_filename(std::string_view name);

}  // namespace vesk::runtime::storage
