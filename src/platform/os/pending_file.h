#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/os/unique_fd.h"

namespace vesk::platform::os {

// A file written beside its final name and renamed over it once complete, so that a reader sees
// either the old file or the whole new one, never a part. The temporary file lies in the same
// directory, named "." + the final name + ".tmp-" + a random suffix, so it never ends in the
// final name's extension; it is created with the default permissions (0666 less the umask) and
// removed by the destructor unless committed.
class PendingFile {
 public:
  // Whether commit() forces the data to the disk before the rename. A file that can be made
  // again (a compiled output) may skip it; a file that holds the only copy of some state should
  // not.
  enum class Durability : bool { rename_only, flush_to_disk };

  // Creates the temporary file for `final_path`; fails with the error of open(2).
  static std::expected<PendingFile, std::error_code> create(const std::filesystem::path& final_path);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // Appends all of `bytes`.
  std::expected<void, std::error_code> write(std::string_view bytes);
  // Closes the file (with fsync(2) first under flush_to_disk) and renames it over the final name.
  // On failure the temporary file is removed and the final name is left as it was.
  std::expected<void, std::error_code> commit(Durability durability);

  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  PendingFile(UniqueFd fd, std::filesystem::path temp, std::filesystem::path final_path);

  UniqueFd fd_;
  std::filesystem::path temp_;  // removed by the destructor unless committed
  std::filesystem::path final_;
  bool committed_ = false;
};

// Writes `bytes` to `path` through a PendingFile.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                           std::string_view bytes,
                                                           PendingFile::Durability durability);

}  // namespace vesk::platform::os
