#include "runtime/log/state_log_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/os/nul.h"
#include "platform/os/os_error.h"
#include "platform/os/unique_fd.h"

namespace vesk::runtime::log {
namespace {

namespace fs = std::filesystem;

std::unexpected<LogError> io_failed(const std::error_code& error) {
  return std::unexpected(LogError{LogError::Io{platform::os::os_error_text(error)}});
}

// The file at `path` when this call made it, held open so that it can later be told apart from
// a file put at the same path by someone else; owns nothing unless the one exclusive create that
// succeeds is this one. Any other outcome (the file exists, the directory is missing or closed to
// us) leaves the opening to the log store, which reports what is wrong.
platform::os::UniqueFd create_exclusively(const fs::path& path) {
  if (platform::os::contains_nul(path.native())) return {};
  // The mode SQLite gives the databases it creates.
  return platform::os::UniqueFd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
}

// Removes `path` while it is still the empty file `created` holds: one another opener has put
// there meanwhile, or has begun to write, is left alone. A failing removal is ignored, as the
// caller is already returning the error that made it undo the create.
void remove_created(const fs::path& path, const platform::os::UniqueFd& created) {
  struct stat ours {};
  struct stat now {};
  if (::fstat(created.get(), &ours) != 0 || ::stat(path.c_str(), &now) != 0) return;
  if (ours.st_dev != now.st_dev || ours.st_ino != now.st_ino || now.st_size != 0) return;
  ::unlink(path.c_str());
}

bool is_watermark_name(std::string_view name) {
  constexpr std::string_view extension = ".json";
  return name.size() > extension.size() && name.ends_with(extension);
}

std::expected<void, LogError> remove_watermarks(const fs::path& dir) {
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return {};
    return io_failed(error);
  }
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    const fs::path& path = entries->path();
    if (!is_watermark_name(path.filename().native())) continue;
    // unlink, not remove: a directory named like a watermark is refused, never emptied.
    if (::unlink(path.c_str()) != 0) return io_failed(platform::os::last_os_error());
  }
  if (error) return io_failed(error);
  return {};
}

}  // namespace

std::expected<LogStore, LogError> open_state_log_store(const fs::path& state_dir) {
  const fs::path database = log_database_path(state_dir);
  if (const platform::os::UniqueFd created = create_exclusively(database)) {
    if (auto removed = remove_watermarks(watermark_dir(state_dir)); !removed) {
      // Without this, the next opener would find the database, skip the reset and keep
      // watermarks that no longer match its row ids; removed, the next opener creates it again
      // and retries.
      remove_created(database, created);
      return std::unexpected(std::move(removed.error()));
    }
  }
  return LogStore::open(database, stage_output_dir(state_dir));
}

}  // namespace vesk::runtime::log
