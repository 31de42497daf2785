#include "platform/os/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/os/nul.h"
#include "platform/os/unique_fd.h"

namespace vesk::platform::os {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::expected<std::string, std::error_code> read_fd(int fd) {
  std::string content;
  // A regular file says its size up front, which saves growing the string step by step.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) return content;
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  if (contains_nul(path.native())) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return read_fd(fd.get());
}

}  // namespace vesk::platform::os
