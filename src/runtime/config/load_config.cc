/*
 * Loads the project file and derives single settings from the result. Reading has three outcomes
 * that stay apart until load_config: an error, no file, or text to parse. The setting functions
 * take an already loaded result, so one read can serve several settings, and they turn a failed
 * load into a warning plus a default.
 */
#include "runtime/config/load_config.h"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/log/logger.h"
#include "platform/os/nul.h"
#include "platform/os/os_error.h"
#include "platform/os/read_file.h"
#include "platform/text/lossy_utf8.h"

namespace vesk::runtime::config {
namespace {

namespace log = platform::log;
constexpr std::string_view log_target = "vesk_core::runtime::config";

ConfigError io_error(std::string message) {
  return ConfigError{ConfigError::Io{std::move(message)}};
}

// The whole file as UTF-8 text; nullopt when it does not exist.
std::expected<std::optional<std::string>, ConfigError> read_text_file(
    const std::filesystem::path& file) {
  // Tested before opening because system calls take a path as a C string that ends at the first
  // NUL: "a\0b" would open "a".
  if (platform::os::contains_nul(file.native())) {
    return std::unexpected(io_error("path contains a NUL character"));
  }
  auto text = platform::os::read_file(file);
  if (!text) {
    // A missing file is no error here but an empty optional; other failures, such as denied
    // permission, are reported.
    if (text.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(io_error(platform::os::os_error_text(text.error())));
  }
  // The bytes stay out of the message: the file may hold anything.
  if (!platform::text::is_valid_utf8(*text)) {
    return std::unexpected(io_error("file is not valid UTF-8"));
  }
  return std::move(*text);
}

}  // namespace

std::expected<VeskConfig, ConfigError> load_config(const std::filesystem::path& project_dir) {
  auto text = read_text_file(project_dir / project_file_name);
  if (!text) return std::unexpected(std::move(text.error()));
  // The outer test was for an error, this one is for absence. An existing but empty file gets past
  // both and goes to the parser.
  if (!*text) return VeskConfig::defaults();
  return parse_vesk_config(**text);
}

VeskDir vesk_dir_of(const LoadedConfig& config, const std::filesystem::path& file) {
  if (config) return config->vesk_dir;
  log::warn(log_target, "failed to load vesk.yaml, using the default state directory",
            {{"path", file}, {"error", config.error()}});
  return default_vesk_dir();
}

duration::Duration default_timeout_of(const LoadedConfig& config,
                                      const std::filesystem::path& file) {
  // Each setting function warns by itself, so a caller that takes both settings from one failed
  // load logs two warnings.
  if (config) return config->default_timeout;
  log::warn(log_target, "failed to load vesk.yaml, using the default timeout",
            {{"path", file}, {"error", config.error()}});
  return default_time_limit();
}

VeskDir resolve_vesk_dir(const std::filesystem::path& project_dir) {
  return vesk_dir_of(load_config(project_dir), project_dir / project_file_name);
}

}  // namespace vesk::runtime::config
