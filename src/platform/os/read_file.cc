#include "platform/os/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <optional>

#include "platform/os/huge_pages.h"
#include "platform/os/nul.h"
#include "platform/os/os_error.h"
#include "platform/os/run_on_threads.h"
#include "platform/os/unique_fd.h"

namespace vesk::platform::os {
namespace {

bool regular_or_directory(const struct stat& info) {
  return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
}

// Regular files from this size on, opened here, are read in parts of `read_part` bytes on several
// threads: the copies from the page cache, and the first touch of the pages they fill, then run
// side by side.
constexpr std::size_t parallel_read = std::size_t{32} << 20;
constexpr std::size_t read_part = std::size_t{8} << 20;
constexpr std::size_t max_read_threads = 8;

// Reads bytes [0, size) of the regular file open as `fd` into the empty `content`, a part
// per step on up to `max_read_threads` threads; the descriptor's offset is left where it was.
// Answers true when every part was read in full, false (content emptied) when one came short: the
// file shrank, or was replaced in part, while it was read; the OS error of a failing read
// otherwise.
std::expected<bool, std::error_code> read_in_parts(int fd, std::size_t size, std::string& content) {
  const std::size_t parts = (size + read_part - 1) / read_part;
  std::atomic<std::size_t> next{0};
  std::atomic<int> error{0};
  std::atomic<bool> short_part{false};
  content.resize_and_overwrite(size, [&](char* data, std::size_t) {
    const auto work = [&] {
      for (std::size_t part = next.fetch_add(1); part < parts; part = next.fetch_add(1)) {
        std::size_t done = part * read_part;
        const std::size_t end = std::min(size, done + read_part);
        while (done < end && error.load() == 0) {
          const ssize_t count = ::pread(fd, data + done, end - done, static_cast<off_t>(done));
          if (count < 0 && errno == EINTR) continue;
          if (count < 0) error.store(errno);
          if (count <= 0) break;
          done += static_cast<std::size_t>(count);
        }
        if (done < end) short_part.store(true);
      }
    };
    run_on_threads(std::min(parts, max_read_threads), work);
    return size;
  });
  if (const int failed = error.load(); failed != 0) {
    return std::unexpected(std::error_code(failed, std::generic_category()));
  }
  if (short_part.load()) {
    content.clear();
    return false;
  }
  return true;
}

// The rest of what `fd` holds. `regular_size` is the size of a regular file as just looked up,
// which saves growing the string step by step and the read that finds its end; std::nullopt for
// anything else (a pipe, a file whose size was not looked up). `opened_here`: the descriptor was
// opened by the caller for this read alone, so its offset is 0 and nobody else moves it.
std::expected<std::string, std::error_code> read_open(int fd,
                                                      std::optional<std::size_t> regular_size,
                                                      bool opened_here = false) {
  std::string content;
  // The capacity leaves spare bytes past the end, so that parsers that read in wide steps take
  // the text in place instead of a padded copy.
  content.reserve(regular_size.value_or(0) + spare_capacity);
  advise_huge_pages(content.data(), content.capacity());
  if (opened_here && regular_size.value_or(0) >= parallel_read) {
    // A regular file that gave exactly the size it had a moment ago ends there (as below); one
    // that shrank meanwhile is read again in turn, which ends where it ends now.
    auto whole = read_in_parts(fd, *regular_size, content);
    if (!whole) return std::unexpected(whole.error());
    if (*whole) return content;
  }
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
        return std::unexpected(last_os_error());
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

// The rest of what `fd` holds, its size looked up first (read_open says what that saves).
std::expected<std::string, std::error_code> read_sized(int fd, bool opened_here) {
  struct stat info {};
  std::optional<std::size_t> size;
  if (::fstat(fd, &info) == 0) size = regular_size(info);
  return read_open(fd, size, opened_here);
}

}  // namespace

std::expected<std::string, std::error_code> read_fd(int fd) { return read_sized(fd, false); }

std::expected<std::string, std::error_code> read_fd_of_size(int fd, std::size_t size) {
  return read_open(fd, size);
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  if (contains_nul(path.native())) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_os_error());
  return read_sized(fd.get(), true);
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
  if (::fstatat(dir_fd, path.c_str(), &info, 0) != 0) return std::unexpected(last_os_error());
  if (!regular_or_directory(info)) return std::nullopt;
  const UniqueFd fd(::openat(dir_fd, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(last_os_error());
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_os_error());
  if (!regular_or_directory(info)) return std::nullopt;
  return read_open(fd.get(), regular_size(info), true);
}

}  // namespace vesk::platform::os
