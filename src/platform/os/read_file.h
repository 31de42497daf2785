#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace vesk::platform::os {

// Bytes of capacity that the readers below leave past the end of what they read from a regular
// file that does not grow meanwhile.
inline constexpr std::size_t spare_capacity = 64;

// The rest of what the open descriptor `fd` holds, read from its current position to the end;
// the OS error of the failing read otherwise. An interrupted read is retried.
std::expected<std::string, std::error_code> read_fd(int fd);
// As read_fd, for a regular file whose size the caller has just looked up (fstat): the size is
// not looked up again.
std::expected<std::string, std::error_code> read_fd_of_size(int fd, std::size_t size);

// The whole content of the file at `path`, as bytes; the OS error of the failing open or read
// otherwise (ENOENT when nothing stands there). A NUL in the path would end it early at the C
// interface, so such a path fails with EINVAL and nothing is read; callers refuse it first, with
// their own error (platform/os/nul.h).
// Whether the bytes are text is the caller's to check (platform::text::is_valid_utf8).
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// As read_file, for a file that must be a regular one, such as a resource file found by walking a
// directory: std::nullopt, with nothing opened, when a FIFO, a socket or a device stands at `path`
// once links are followed. A FIFO would hold the read until some writer came, and a device such
// as /dev/zero would be read until memory ran out. A directory fails as in read_file (EISDIR).
std::expected<std::optional<std::string>, std::error_code> read_regular_file(
    const std::filesystem::path& path);

// As read_regular_file, with a relative `path` looked up from the directory open as `dir_fd`
// (AT_FDCWD: the working directory): many files of one directory are read without walking the
// directory's own path again for each.
std::expected<std::optional<std::string>, std::error_code> read_regular_file_at(
    int dir_fd, const std::filesystem::path& path);

}  // namespace vesk::platform::os
