#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.h"
#include "platform/os/atomic_file.h"
#include "runtime/storage/local/file_memo.h"
#include "runtime/storage/storage_error.h"

// File operations shared by the local stores and the local sync lock (lock/local_sync_lock.h).
// Every failure is a StorageError whose text names no path.
namespace vesk::runtime::storage::local {

// C interfaces would cut a path short at a NUL: such a path fails with StorageError::Io "path
// contains a NUL character" before it reaches them. (A NUL can come from the project file.)
std::expected<void, StorageError> check_path(const std::filesystem::path& path);

// Creates `dir` with all missing parents (mode 0777 before the umask); an existing directory is
// success.
std::expected<void, StorageError> create_dir(const std::filesystem::path& dir);

// The whole content of an open file, read from its current position.
std::expected<std::string, StorageError> read_bytes(int fd);
// read_bytes, with bytes that are not UTF-8 failing as StorageError::Io "file is not valid UTF-8".
std::expected<std::string, StorageError> read_utf8(int fd);

// The whole file as UTF-8 text.
std::expected<std::string, StorageError> read_text(const std::filesystem::path& file);
// The same, with nullopt when nothing stands at the path. With `identity`, the identity of the
// file read is stored there when it can be looked up.
std::expected<std::optional<std::string>, StorageError> read_text_if_exists(
    const std::filesystem::path& file, std::optional<FileIdentity>* identity = nullptr);

// Whether the status of `path` can be read (something stands there, a directory too).
bool status_readable(const std::string& path);

// `file` followed by `extension` in `dir`: the name that `dir / (file + extension)` makes (for a
// `file` that is not absolute), made as text alone in one allocation. Serve looks at a few cache
// files of each asset at every evaluation; their names need no parsed path.
std::string path_in(std::string_view dir, std::string_view file, std::string_view extension = {});

// Replaces the file at `file` with `bytes` in one step (platform::os::replace_file): a reader sees
// the old record or the whole new one. Its data reaches the disk as `flush` says.
std::expected<void, StorageError> write_file(
    const std::filesystem::path& file, std::string_view bytes,
    platform::os::Flush flush = platform::os::Flush::before_rename);

// Whether a regular file at `file` (not a link) holds exactly `bytes`. False for anything else,
// including a file that cannot be opened or read. When it holds them and `identity` is given,
// the identity of the file read is stored there.
bool file_holds(const std::filesystem::path& file, std::string_view bytes,
                FileIdentity* identity = nullptr);

// write_file, unless a regular file at `file` (not a link) holds exactly `bytes` already: then
// nothing is written. For recomputable records rewritten often with the same text, where a
// replacement costs a file creation, a rename and the disk's write-back. True when it wrote.
std::expected<bool, StorageError> write_file_if_changed(
    const std::filesystem::path& file, std::string_view bytes,
    platform::os::Flush flush = platform::os::Flush::before_rename);

// The file names of a directory's entries in listing order, "." and ".." left out; nullopt when
// the directory does not exist.
std::expected<std::optional<std::vector<std::string>>, StorageError> list_dir(
    const std::filesystem::path& dir);

// The record name of a directory entry: its file name without the extension when the extension
// is exactly ".json" ("a.b.json" gives "a.b"; ".json" and "a.json.tmp" give nullopt), with bytes
// that are not UTF-8 replaced by U+FFFD.
std::optional<std::string> json_record_name(std::string_view file_name);

// StorageError::Json carrying the JSON error's message.
StorageError json_error(const platform::json::Error& error);

// `{type} { dir: "{dir}" }`, the path quoted with '"' and '\' escaped.
std::string debug_text(std::string_view type, const std::filesystem::path& dir);

}  // namespace vesk::runtime::storage::local
