#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/os/unique_fd.h"

namespace vesk::platform::os {

// Takes the exclusive flock on the directory `dir`, waiting for as long as another holds it, and
// returns the descriptor that holds it: the lock is released when the descriptor is closed, and
// the kernel releases it when the process dies, so a crashed holder never leaves it behind. Only
// callers that take the same lock are kept out; it guards nothing against other writers. Fails
// with the OS error when `dir` cannot be opened as a directory (ENOENT when it does not exist) or
// the lock cannot be taken; EINVAL for a `dir` holding a NUL, which the C interface would cut
// short. A signal during the wait does not end it.
std::expected<UniqueFd, std::error_code> lock_directory(const std::filesystem::path& dir);

}  // namespace vesk::platform::os
