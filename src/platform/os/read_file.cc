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

bool regular_or_directory(const struct stat& info) {
  return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
}

}  // namespace

std::expected<std::string, std::error_code> read_fd(int fd) {
  std::string content;
  // A regular file says its size up front, which saves growing the string step by step. The
  // capacity leaves spare bytes past the end, so that parsers that read in wide steps take the
  // text in place instead of a padded copy.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size) + spare_capacity);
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

std::expected<std::optional<std::string>, std::error_code> read_regular_file(
    const std::filesystem::path& path) {
  if (contains_nul(path.native())) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // Looked at before opening, since opening a device may itself act; then looked at again through
  // the descriptor, in case something else was put at the name in between. O_NONBLOCK keeps that
  // open from waiting for a writer of a FIFO.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  if (!regular_or_directory(info)) return std::nullopt;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  if (!regular_or_directory(info)) return std::nullopt;
  return read_fd(fd.get());
}

}  // namespace vesk::platform::os
