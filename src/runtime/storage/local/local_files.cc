/*
 * Carries out the file-system work of the local stores and turns errno and std::error_code results
 * into StorageError values. Functions that take a path and return an expected test it for NUL
 * bytes first, then open, list or replace what it names. Descriptors and directory handles sit in
 * owners that close them on every return. Reads go from raw bytes to checked text, and writes go
 * through a whole-file replacement. Nothing is remembered between calls, so a path may name
 * something else by the next one.
 */
#include "runtime/storage/local/local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/os/atomic_file.h"
#include "platform/os/nul.h"
#include "platform/os/os_error.h"
#include "platform/os/read_file.h"
#include "platform/os/unique_fd.h"
#include "platform/text/lossy_utf8.h"

namespace vesk::runtime::storage::local {
namespace {

namespace fs = std::filesystem;

// Relies on errno, so it has to run straight after the failed call, before another call can
// overwrite it.
StorageError last_os_error() { return StorageError::os(platform::os::last_os_error()); }

// unique_ptr calls its deleter only for a non-null pointer, so a failed opendir never reaches
// closedir.
struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::expected<void, StorageError> check_path(const fs::path& path) {
  if (platform::os::contains_nul(path.native())) {
    return std::unexpected(StorageError{StorageError::Io{"path contains a NUL character"}});
  }
  return {};
}

std::expected<void, StorageError> create_dir(const fs::path& dir) {
  if (auto checked = check_path(dir); !checked) return checked;
  // With an error_code argument, create_directories reports a file-system failure here instead of
  // throwing filesystem_error.
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return std::unexpected(StorageError::os(error));
  return {};
}

std::expected<std::string, StorageError> read_bytes(int fd) {
  auto text = platform::os::read_fd(fd);
  if (!text) return std::unexpected(StorageError::os(text.error()));
  return std::move(*text);
}

std::expected<std::string, StorageError> read_utf8(int fd) {
  auto text = read_bytes(fd);
  if (!text) return text;
  // The bytes stay out of the message: the file may hold anything.
  if (!platform::text::is_valid_utf8(*text)) {
    return std::unexpected(StorageError{StorageError::Io{"file is not valid UTF-8"}});
  }
  return text;
}

std::expected<std::optional<std::string>, StorageError> read_text_if_exists(
    const fs::path& file, std::optional<FileIdentity>* identity) {
  if (auto checked = check_path(file); !checked) return std::unexpected(checked.error());
  platform::os::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // ENOENT also comes from a missing parent directory or a dangling link, so those read as
    // absent too.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(last_os_error());
  }
  if (identity != nullptr) {
    struct stat status {};
    // Asking the descriptor rather than the path describes the very file being read, even if the
    // path is replaced meanwhile. A failed fstat leaves `*identity` as the caller passed it and
    // does not fail the read.
    if (::fstat(fd.get(), &status) == 0) *identity = FileIdentity::of(status);
  }
  auto text = read_utf8(fd.get());
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(*text);
}

std::expected<std::string, StorageError> read_text(const fs::path& file) {
  if (auto checked = check_path(file); !checked) return std::unexpected(checked.error());
  platform::os::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_os_error());
  return read_utf8(fd.get());
}

bool status_readable(const std::string& path) {
  struct stat info {};
  // stat follows links, so a dangling link gives false.
  return !platform::os::contains_nul(path) && ::stat(path.c_str(), &info) == 0;
}

std::string path_in(std::string_view dir, std::string_view file, std::string_view extension) {
  std::string path;
  path.reserve(dir.size() + 1 + file.size() + extension.size());
  path += dir;
  // Dir "a" or "a/" with file "b" and extension ".json" gives "a/b.json"; an empty dir gives
  // "b.json", without a leading slash that would make it absolute.
  if (!path.empty() && path.back() != '/') path += '/';
  path += file;
  path += extension;
  return path;
}

std::expected<void, StorageError> write_file(const fs::path& file, std::string_view bytes,
                                             platform::os::Flush flush) {
  if (auto checked = check_path(file); !checked) return checked;
  auto written = platform::os::replace_file(file, bytes, flush);
  if (!written) return std::unexpected(StorageError::os(written.error()));
  return {};
}

bool file_holds(const fs::path& file, std::string_view bytes, FileIdentity* identity) {
  if (platform::os::contains_nul(file.native())) return false;
  // O_NOFOLLOW makes the open fail when the last component is a link, so a link to a file with
  // equal bytes does not count as a match.
  const platform::os::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  // The order matters: fstat needs an open descriptor, and `status` holds real values only once
  // fstat succeeds. Comparing sizes here spares reading a file of another length.
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) != bytes.size()) {
    return false;
  }
  auto held = platform::os::read_fd_of_size(fd.get(), bytes.size());
  if (!held || *held != bytes) return false;
  if (identity != nullptr) *identity = FileIdentity::of(status);
  return true;
}

std::expected<bool, StorageError> write_file_if_changed(const fs::path& file,
                                                        std::string_view bytes,
                                                        platform::os::Flush flush) {
  if (auto checked = check_path(file); !checked) return std::unexpected(checked.error());
  // A file that cannot be opened or read counts as different, so the write is tried and reports
  // its own error. Comparison and write are separate steps: a change another writer makes between
  // them is overwritten.
  if (file_holds(file, bytes)) return false;
  if (auto written = write_file(file, bytes, flush); !written) {
    return std::unexpected(written.error());
  }
  return true;
}

std::expected<std::optional<std::vector<std::string>>, StorageError> list_dir(const fs::path& dir) {
  if (auto checked = check_path(dir); !checked) return std::unexpected(checked.error());
  std::unique_ptr<DIR, DirClose> handle(::opendir(dir.c_str()));
  if (!handle) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(last_os_error());
  }
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it before each call tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      // A failure midway discards the names gathered so far, so a partial listing is not mistaken
      // for a whole one.
      if (errno != 0) return std::unexpected(last_os_error());
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Copied because the next readdir may overwrite the entry.
    names.emplace_back(name);
  }
  return names;
}

std::optional<std::string> json_record_name(std::string_view file_name) {
  const fs::path path{std::string(file_name)};
  // std::filesystem counts a leading dot as part of the stem, so ".json" has an empty extension
  // and is rejected here.
  if (path.extension() != ".json") return std::nullopt;
  // Replacement can turn two different file names into one record name, so the result cannot be
  // relied on to find the file again.
  return platform::text::decode_utf8_lossy(path.stem().native());
}

StorageError json_error(const platform::json::Error& error) {
  return StorageError{StorageError::Json{error.to_string()}};
}

std::string debug_text(std::string_view type, const fs::path& dir) {
  std::string quoted;
  for (const char c : dir.native()) {
    // A directory /a"b is shown as /a\"b; other bytes, line breaks included, pass through
    // unchanged.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return fmt::format("{} {{ dir: \"{}\" }}", type, quoted);
}

}  // namespace vesk::runtime::storage::local
