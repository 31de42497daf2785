#include "runtime/config/load_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/log/logger.h"
#include "platform/os/nul.h"
#include "platform/os/os_error.h"
#include "platform/os/unique_fd.h"
#include "platform/text/unicode.h"

namespace vesk::runtime::config {
namespace {

namespace log = platform::log;
constexpr std::string_view kLogTarget = "vesk_core::runtime::config";

ConfigError io_error(std::string message) {
  return ConfigError{ConfigError::Io{std::move(message)}};
}

bool is_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = platform::text::decode_utf8(text, pos);
    if (decoded.invalid) return false;
    pos += decoded.length;
  }
  return true;
}

// The whole file as UTF-8 text; nullopt when it does not exist.
std::expected<std::optional<std::string>, ConfigError> read_text_file(
    const std::filesystem::path& file) {
  if (platform::os::contains_nul(file.native())) {
    return std::unexpected(io_error("path contains a NUL character"));
  }
  platform::os::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(io_error(platform::os::last_os_error_text()));
  }
  std::string text;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    text.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[16384];
  while (true) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(platform::os::last_os_error_text()));
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  // The bytes stay out of the message: the file may hold anything.
  if (!is_utf8(text)) return std::unexpected(io_error("file is not valid UTF-8"));
  return text;
}

}  // namespace

std::expected<VeskConfig, ConfigError> load_config(const std::filesystem::path& project_dir) {
  auto text = read_text_file(project_dir / project_file_name);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return VeskConfig::defaults();
  return parse_vesk_config(**text);
}

VeskDir resolve_vesk_dir(const std::filesystem::path& project_dir) {
  auto config = load_config(project_dir);
  if (config) return std::move(config->vesk_dir);
  log::warn(kLogTarget, "failed to load vesk.yaml, using the default state directory",
            {{"path", project_dir / project_file_name}, {"error", config.error()}});
  return default_vesk_dir();
}

std::chrono::nanoseconds resolve_default_timeout() {
  auto config = load_config(".");
  if (config) return config->default_timeout.as_nanoseconds();
  log::warn(kLogTarget, "failed to load vesk.yaml, using the default timeout",
            {{"path", std::filesystem::path(project_file_name)}, {"error", config.error()}});
  return default_time_limit().as_nanoseconds();
}

}  // namespace vesk::runtime::config
