#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vesk::platform::process {

// The search path exec uses when the environment has no PATH entry.
inline constexpr const char* default_search_path = "/bin:/usr/bin";

// The file that exec would run for `program`, found the way execvp finds it but in the given
// search path rather than the host's: `program` itself when it holds a '/'; else the first
// executable regular file `program` in a directory of the ':'-separated `search_path` (an empty
// entry means "."). A relative directory is taken relative to `base_directory` when that is not
// empty (the child's working directory), else it stays relative to the host's. The error is an
// errno: EACCES when only files that cannot be run were found, ENOENT otherwise.
std::expected<std::string, int> find_program(const std::string& program,
                                             const std::string& search_path,
                                             const std::filesystem::path& base_directory);

}  // namespace vesk::platform::process
