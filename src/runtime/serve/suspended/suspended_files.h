#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "runtime/serve/suspended/suspended_file_error.h"
#include "runtime/storage/suspended_info.h"

// The suspension directory read and changed file by file, for the operator's resume: each record
// is "{asset}.json" in the directory. No lock is taken: serve may write or remove a record of the
// same asset at the same moment, and the last change wins.
namespace vesk::runtime::serve::suspended {

// Every record of the directory, sorted by asset_name (byte order; equal names keep the listing's
// order). A directory that does not exist gives an empty list. Entries whose name does not end in
// the extension ".json" are ignored; a ".json" file whose text is not a record is skipped without
// a word, and a record is listed under its own asset_name, whatever its file is called.
// Failures: the directory cannot be listed, or an entry cannot be read as UTF-8 text (a directory
// named "x.json" too): Io with the cause's text.
std::expected<std::vector<storage::SuspendedInfo>, SuspendedFileError> list_suspended(
    const std::filesystem::path& dir);

// `dir` joined with "{name}.json". A name that cannot be one file name (empty, ".", "..", or
// holding '/', '\' or NUL) is InvalidFilename.
std::expected<std::filesystem::path, SuspendedFileError> suspended_path(
    const std::filesystem::path& dir, std::string_view name);

// Deletes the record file of `name`; no file there is success. Failures: the name is refused as
// in suspended_path; the file cannot be deleted (Io with the system's text).
std::expected<void, SuspendedFileError> remove_suspended(const std::filesystem::path& dir,
                                                         std::string_view name);

}  // namespace vesk::runtime::serve::suspended
