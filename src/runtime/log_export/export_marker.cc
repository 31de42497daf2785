#include "runtime/log_export/export_marker.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/os/atomic_file.h"
#include "platform/os/read_file.h"

namespace vesk::runtime::log_export {
namespace {

namespace fs = std::filesystem;

constexpr const char* marker_name = "_last_export_time";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The number the marker holds. A value that is not finite is no time: a marker holding "nan" or
// "inf" would otherwise hold every later export back for good.
std::optional<double> parse_seconds(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

bool should_export(const fs::path& dir, const config::ExportConfig& export_config,
                   const platform::time::Clock& clock) {
  auto text = platform::os::read_file(dir / marker_name);
  if (!text) return true;
  const std::optional<double> recorded = parse_seconds(*text);
  if (!recorded) return true;
  const double now = platform::time::epoch_seconds_f64(clock.now());
  const double interval = static_cast<double>(export_config.interval.secs()) +
                          static_cast<double>(export_config.interval.subsec_nanos()) / 1e9;
  return now - *recorded >= interval;
}

std::expected<void, ExportError> mark_exported(const fs::path& dir,
                                               const platform::time::Clock& clock) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return std::unexpected(ExportError::os(error));
  // fmt writes the shortest text that reads back as the same double.
  const std::string text = fmt::format("{}", platform::time::epoch_seconds_f64(clock.now()));
  if (auto replaced = platform::os::replace_file(dir / marker_name, text); !replaced) {
    return std::unexpected(ExportError::os(replaced.error()));
  }
  return {};
}

}  // namespace vesk::runtime::log_export
