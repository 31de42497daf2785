/*
 * Creates a uniquely named temporary file and removes it again when its owner goes. A non-empty
 * path_ marks ownership: the move constructor clears it in the source, and the destructor does
 * nothing when it is empty.
 */
#include "runtime/log_export/jsonl_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "platform/log/logger.h"
#include "platform/os/nul.h"
#include "platform/os/os_error.h"

namespace vesk::runtime::log_export {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view log_target = "vesk_core::runtime::export";
constexpr std::string_view suffix = ".jsonl";

}  // namespace

std::expected<JsonlFile, ExportError> JsonlFile::create(ExportTable table) {
  std::error_code error;
  const fs::path dir = fs::temp_directory_path(error);
  if (error) return std::unexpected(ExportError::os(error));
  // For sync_logs under /tmp this gives "/tmp/vesk-export-sync_logs-XXXXXX.jsonl"; mkostemps
  // overwrites the six X in place, so `name` then holds the real path.
  std::string name =
      (dir / ("vesk-export-" + std::string(table.name()) + "-XXXXXX" + std::string(suffix)))
          .native();
  // mkostemps reads a C string and would stop at an embedded NUL, cutting the name short.
  if (platform::os::contains_nul(name)) {
    return std::unexpected(ExportError::os(std::make_error_code(std::errc::invalid_argument)));
  }
  // mkostemps creates the file with O_CREAT | O_EXCL and mode 0600: a fresh name, never a file or
  // link that stood there before.
  platform::os::UniqueFd fd(::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (!fd) return std::unexpected(ExportError::os(platform::os::last_os_error()));
  return JsonlFile(fs::path(std::move(name)), std::move(fd));
}

JsonlFile::JsonlFile(JsonlFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
  // A moved-from path has an unspecified value, so without this both objects might unlink the same
  // file.
  other.path_.clear();
}

JsonlFile::~JsonlFile() {
  if (path_.empty()) return;
  fd_.reset();
  if (::unlink(path_.c_str()) != 0) {
    // Read before logging, since later calls may overwrite errno.
    const std::error_code error = platform::os::last_os_error();
    platform::log::warn(log_target, "failed to remove temporary JSONL file",
                        {{"path", path_}, {"error", error}});
  }
}

}  // namespace vesk::runtime::log_export
