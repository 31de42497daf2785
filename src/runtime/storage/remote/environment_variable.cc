/*
 * Reads an environment variable and copies it at once, since getenv's pointer may not survive a
 * later change to the environment.
 */
#include "runtime/storage/remote/environment_variable.h"

#include <cstdlib>

namespace vesk::runtime::storage::remote {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace vesk::runtime::storage::remote
