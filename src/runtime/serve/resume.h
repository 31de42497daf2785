#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "runtime/serve/suspended/suspended_file_error.h"

namespace vesk::runtime::serve {

// Works on the local suspension directory "suspended" of `vesk_dir`, whatever backend the project
// uses.
//
// With names: removes the record of each name, in the given order, and returns the names whose
// record was removed, in that order (a name given twice is removed and reported once; a name
// without a record is left out). A name that cannot be a file name ends the call with
// InvalidFilename, a record that cannot be deleted with Io; the removals made before stay.
//
// Without names: removes nothing and returns the asset_name of every readable record, sorted
// (see suspended::list_suspended, whose failures it returns).
std::expected<std::vector<std::string>, suspended::SuspendedFileError> resume(
    std::span<const std::string> names, const std::filesystem::path& vesk_dir);

}  // namespace vesk::runtime::serve
