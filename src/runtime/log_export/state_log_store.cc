#include "runtime/log_export/state_log_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/os/nul.h"
#include "platform/os/os_error.h"
#include "platform/os/unique_fd.h"

namespace vesk::runtime::log_export {
namespace {

namespace fs = std::filesystem;

std::unexpected<log::LogError> io_failed(const std::error_code& error) {
  return std::unexpected(log::LogError{log::LogError::Io{platform::os::os_error_text(error)}});
}

// Whether this call made the file at `path`: true only for the one exclusive create that
// succeeds. Any other outcome (the file exists, the directory is missing or closed to us) leaves
// the opening to the log store, which reports what is wrong.
bool create_exclusively(const fs::path& path) {
  if (platform::os::contains_nul(path.native())) return false;
  // The mode SQLite gives the databases it creates.
  platform::os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  return fd.valid();
}

bool is_watermark_name(std::string_view name) {
  constexpr std::string_view extension = ".json";
  return name.size() > extension.size() && name.ends_with(extension);
}

std::expected<void, log::LogError> remove_watermarks(const fs::path& dir) {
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
    if (::unlink(path.c_str()) != 0) return io_failed({errno, std::generic_category()});
  }
  if (error) return io_failed(error);
  return {};
}

}  // namespace

std::expected<log::LogStore, log::LogError> open_state_log_store(const fs::path& state_dir) {
  const fs::path database = log_database_path(state_dir);
  if (create_exclusively(database)) {
    if (auto removed = remove_watermarks(watermark_dir(state_dir)); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
  }
  return log::LogStore::open(database, stage_output_dir(state_dir));
}

}  // namespace vesk::runtime::log_export
