/*
 * Reads whole files into strings and turns what can go wrong into CompileError::Io. read_text
 * chains read_bytes and check_utf8, while read_text_at does the same work relative to an open
 * directory and joins the full path only for a message.
 */
#include "runtime/compile/read_text.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "platform/os/read_file.h"
#include "platform/text/lossy_utf8.h"

namespace vesk::runtime::compile {

namespace {

CompileError not_regular(const std::filesystem::path& path) {
  return CompileError{CompileError::Io{std::make_error_code(std::errc::invalid_argument),
                                       fmt::format("not a regular file: {}", path.string())}};
}

}  // namespace

std::expected<std::string, CompileError> read_bytes(const std::filesystem::path& path) {
  auto read = platform::os::read_regular_file(path);
  if (!read) return std::unexpected(CompileError::io(read.error()));
  // Two layers of result: the outer one failing is an OS error, the inner one being empty means
  // that the path is not a regular file.
  if (!*read) return std::unexpected(not_regular(path));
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

std::expected<std::string, CompileError> read_text_at(int dir_fd, const std::filesystem::path& dir,
                                                      std::string_view name) {
  auto read = platform::os::read_regular_file_at(dir_fd, name);
  if (!read) return std::unexpected(CompileError::io(read.error()));
  if (!*read) return std::unexpected(not_regular(dir / name));
  // The text is tested directly first, so that a valid file costs no path join; check_utf8 then
  // runs a second time on bad bytes just to build the same error as read_text.
  if (!platform::text::is_valid_utf8(**read)) {
    return std::unexpected(check_utf8(dir / name, **read).error());
  }
  return std::move(**read);
}

}  // namespace vesk::runtime::compile
