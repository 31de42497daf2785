#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vesk::platform::os {

// A file name for a file written beside its final name before it is moved or linked into place:
// ".vesk-tmp-{pid}-{counter}-{random}.tmp". It begins with a dot and ends in ".tmp", so it never
// ends in ".json" or ".lock" and directory listings that look for records pass over it; the pid,
// a process-wide counter and 64 random bits keep it apart from every other writer's.
std::string temporary_file_name();

// A file created under a temporary name (mode 0666 before the umask) and removed when the owner
// is destroyed, unless it was renamed into place first. Move-only.
class TemporaryFile {
 public:
  // Creates the file exclusively in `dir` and writes all of `bytes` to it; with `sync` its data
  // also reaches the disk before this returns. Nothing is left behind on failure. A `dir` holding
  // a NUL (which the C interface would cut short) fails with EINVAL.
  static std::expected<TemporaryFile, std::error_code> create(const std::filesystem::path& dir,
                                                              std::string_view bytes, bool sync);

  TemporaryFile(TemporaryFile&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::filesystem::path& path() const { return path_; }

  // Renames the file over `target`, replacing whatever file stands there in one step. On success
  // the file is no longer owned; on failure it is still owned (and removed by the destructor).
  // A `target` holding a NUL fails with EINVAL.
  std::expected<void, std::error_code> rename_to(const std::filesystem::path& target);

 private:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;  // empty once renamed into place or moved from
};

// When a replaced file's data reaches the disk.
enum class Flush : std::uint8_t {
  // Before the rename, so that after a crash the name holds the old file or the whole new one.
  before_rename,
  // Whenever the system writes it back, unless the caller flushes it: a call that writes many
  // files flushes them together once (flush_file_system) instead of waiting on the disk for each.
  by_caller,
};

// Replaces the file at `path` with one holding exactly `bytes`: written under a temporary name in
// the same directory, flushed to disk as `flush` says and renamed over `path`, so that a reader
// sees the old file or the whole new one, never a part. A new file gets mode 0666 before the
// umask. On failure `path` is untouched and no temporary file is left. The directory must exist.
// A `path` holding a NUL (which the C interface would cut short, naming another file) fails with
// EINVAL.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::string_view bytes,
                                                  Flush flush = Flush::before_rename);

// Forces every file written on the file system that holds `path` (a file or a directory) to the
// disk, renames included: one flush for any number of files replaced with Flush::by_caller.
std::expected<void, std::error_code> flush_file_system(const std::filesystem::path& path);

}  // namespace vesk::platform::os
