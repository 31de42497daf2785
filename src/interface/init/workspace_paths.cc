#include "interface/init/workspace_paths.h"

#include <system_error>

#include "platform/os/nul.h"

namespace vesk::interface::init {

bool can_look_at(const std::filesystem::path& path) {
  // The C interface would stop at the NUL and look at another file.
  if (platform::os::contains_nul(path.native())) return false;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

}  // namespace vesk::interface::init
