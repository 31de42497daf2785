#include "platform/os/read_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/os/nul.h"
#include "platform/os/unique_fd.h"

namespace vesk::platform::os {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

bool regular_or_directory(const struct stat& info) {
  return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
}

// A large buffer is asked for in huge pages where the system gives them on request: filled at
// once, it then costs one page fault per 2 MB instead of one per 4 kB. A hint only.
void advise_huge_pages(char* data, std::size_t size) {
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  if (size < 2 * huge_page) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge_page - 1) & ~(huge_page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge_page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The rest of what `fd` holds. `regular_size` is the size of a regular file as just looked up,
// which saves growing the string step by step and the read that finds its end; std::nullopt for
// anything else (a pipe, a file whose size was not looked up).
std::expected<std::string, std::error_code> read_open(int fd,
                                                      std::optional<std::size_t> regular_size) {
  std::string content;
  // The capacity leaves spare bytes past the end, so that parsers that read in wide steps take
  // the text in place instead of a padded copy.
  content.reserve(regular_size.value_or(0) + spare_capacity);
  advise_huge_pages(content.data(), content.capacity());
  // Read straight into the string while it has room; once it is full, reads into a small buffer
  // until one gives nothing (a file that grew, one whose size was not known).
  for (;;) {
    const std::size_t free = content.capacity() - content.size();
    if (free <= spare_capacity) {
      char probe[4096];
      const ssize_t count = ::read(fd, probe, sizeof probe);
      if (count == 0) return content;
      if (count < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      content.reserve(2 * content.capacity() + spare_capacity);
      content.append(probe, static_cast<std::size_t>(count));
      continue;
    }
    const std::size_t room = free - spare_capacity;
    int error = 0;
    bool at_end = false;
    content.resize_and_overwrite(content.size() + room, [&](char* data, std::size_t size) {
      const std::size_t start = size - room;
      const ssize_t count = ::read(fd, data + start, room);
      if (count < 0) {
        error = errno;
        return start;
      }
      // A regular file that gave exactly the size it had a moment ago ends there: the read that
      // would follow could only tell that it grew since, which it may as well do a moment after
      // this call. Files whose size says nothing of their content (those of /proc say 0, those
      // of /sys a page) are read until a read gives nothing. The file shrank if it gave nothing.
      const std::size_t end = start + static_cast<std::size_t>(count);
      at_end = count == 0 || (regular_size.has_value() && end == *regular_size && end > 0);
      return end;
    });
    if (at_end) return content;
    if (error == EINTR) continue;
    if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()));
  }
}

std::optional<std::size_t> regular_size(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
}

}  // namespace

std::expected<std::string, std::error_code> read_fd(int fd) {
  struct stat info {};
  std::optional<std::size_t> size;
  if (::fstat(fd, &info) == 0) size = regular_size(info);
  return read_open(fd, size);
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
  return read_regular_file_at(AT_FDCWD, path);
}

std::expected<std::optional<std::string>, std::error_code> read_regular_file_at(
    int dir_fd, const std::filesystem::path& path) {
  if (contains_nul(path.native())) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // Looked at before opening, since opening a device may itself act; then looked at again through
  // the descriptor, in case something else was put at the name in between. O_NONBLOCK keeps that
  // open from waiting for a writer of a FIFO.
  struct stat info {};
  if (::fstatat(dir_fd, path.c_str(), &info, 0) != 0) return std::unexpected(last_error());
  if (!regular_or_directory(info)) return std::nullopt;
  const UniqueFd fd(::openat(dir_fd, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  if (!regular_or_directory(info)) return std::nullopt;
  return read_open(fd.get(), regular_size(info));
}

}  // namespace vesk::platform::os
