#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/compile/compile_error.h"

namespace vesk::runtime::compile {

// The whole file at `path` as UTF-8 text, for the resource files of a project and the files of
// a compiled target. A file that cannot be opened or read: CompileError::io with the OS error.
// Bytes that are not UTF-8: Io (illegal_byte_sequence) with the text
// "file is not valid UTF-8: {path}". What is not a regular file once links are followed (a FIFO,
// a socket, a device) is never read: Io (invalid_argument) "not a regular file: {path}"; a
// directory fails with the OS error.
std::expected<std::string, CompileError> read_text(const std::filesystem::path& path);

// The two halves of read_text, for a reader that checks the text as it reads it: the bytes of the
// file with read_text's failures but the UTF-8 check, and that check of what was read from
// `path`.
std::expected<std::string, CompileError> read_bytes(const std::filesystem::path& path);
std::expected<void, CompileError> check_utf8(const std::filesystem::path& path,
                                             std::string_view text);

// read_text of the file `name` (one path component) in the directory open as `dir_fd`, the path
// of that directory being `dir`: the messages show `dir / name`, which is only made for them.
std::expected<std::string, CompileError> read_text_at(int dir_fd, const std::filesystem::path& dir,
                                                      std::string_view name);

}  // namespace vesk::runtime::compile
