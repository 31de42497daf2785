#include "platform/os/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/os/nul.h"

namespace vesk::platform::os {

std::expected<UniqueFd, std::error_code> lock_directory(const std::filesystem::path& dir) {
  if (contains_nul(dir.native())) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return fd;
}

}  // namespace vesk::platform::os
