#include "runtime/compile/read_text.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "platform/os/read_file.h"
#include "platform/text/lossy_utf8.h"

namespace vesk::runtime::compile {

std::expected<std::string, CompileError> read_bytes(const std::filesystem::path& path) {
  auto read = platform::os::read_regular_file(path);
  if (!read) return std::unexpected(CompileError::io(read.error()));
  if (!*read) {
    return std::unexpected(
        CompileError{CompileError::Io{std::make_error_code(std::errc::invalid_argument),
                                      fmt::format("not a regular file: {}", path.string())}});
  }
  return std::move(**read);
}

std::expected<void, CompileError> check_utf8(const std::filesystem::path& path,
                                             std::string_view text) {
  if (platform::text::is_valid_utf8(text)) return {};
  return std::unexpected(
      CompileError{CompileError::Io{std::make_error_code(std::errc::illegal_byte_sequence),
                                    fmt::format("file is not valid UTF-8: {}", path.string())}});
}

std::expected<std::string, CompileError> read_text(const std::filesystem::path& path) {
  auto text = read_bytes(path);
  if (!text) return text;
  if (auto checked = check_utf8(path, *text); !checked) return std::unexpected(checked.error());
  return text;
}

}  // namespace vesk::runtime::compile
