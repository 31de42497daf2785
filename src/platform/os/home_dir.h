#pragma once

#include <filesystem>
#include <optional>

namespace vesk::platform::os {

// The home directory of the current user: the environment variable "HOME" when it is set and not
// empty, else the home directory of the process's real user in the user database, else nullopt
// (no entry, or an entry with an empty home directory). Looked up anew on every call; nothing is
// cached. The path is returned as found: not made absolute, not tested for existence.
std::optional<std::filesystem::path> home_dir();

}  // namespace vesk::platform::os
