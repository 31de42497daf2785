#pragma once

#include <optional>
#include <string>

namespace vesk::runtime::storage::remote {

// The value of the process's environment variable `name`; nullopt when it is unset or empty, which
// every setting of the object stores takes alike. Reads the environment without a lock, like
// getenv.
std::optional<std::string> environment_variable(const char* name);

}  // namespace vesk::runtime::storage::remote
