/*
 * Lists, locates and deletes suspension records as single JSON files in a directory. Listing goes
 * by the content of each file, while deletion goes by file name alone, through suspended_path, and
 * never opens the record. Storage errors are converted to SuspendedFileError on the way out.
 */
#include "runtime/serve/suspended/suspended_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/os/os_error.h"
#include "runtime/storage/local/local_files.h"
#include "runtime/storage/validate_filename.h"

namespace vesk::runtime::serve::suspended {
namespace {

namespace local = storage::local;

SuspendedFileError from_storage(const storage::StorageError& error) {
  return SuspendedFileError::from_storage(error);
}

}  // namespace

std::expected<std::vector<storage::SuspendedInfo>, SuspendedFileError> list_suspended(
    const std::filesystem::path& dir) {
  auto names = local::list_dir(dir);
  if (!names) return std::unexpected(from_storage(names.error()));
  std::vector<storage::SuspendedInfo> records;
  // The listing is an optional inside an expected: no value means there is no directory, which is
  // an empty result and not a failure.
  if (!*names) return records;
  for (const std::string& name : **names) {
    if (!local::json_record_name(name)) continue;
    auto text = local::read_text(dir / name);
    // An unreadable file ends the whole listing, unlike one that reads but does not parse, which
    // is passed over below.
    if (!text) return std::unexpected(from_storage(text.error()));
    // Another program's file, or one cut short: not a suspension, so nothing to list.
    auto info = storage::parse_suspended_info(*text);
    if (info) records.push_back(std::move(*info));
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const storage::SuspendedInfo& a, const storage::SuspendedInfo& b) {
                     return a.asset_name < b.asset_name;
                   });
  return records;
}

std::expected<std::filesystem::path, SuspendedFileError> suspended_path(
    const std::filesystem::path& dir, std::string_view name) {
  // Checked before joining, since a name such as "../x" would otherwise lead out of the directory.
  if (auto valid = storage::validate_filename(name); !valid) {
    return std::unexpected(from_storage(valid.error()));
  }
  // The extension is appended, not replaced, so "a.b" becomes "a.b.json" and keeps its dot.
  return dir / (std::string(name) + ".json");
}

std::expected<void, SuspendedFileError> remove_suspended(const std::filesystem::path& dir,
                                                         std::string_view name) {
  auto path = suspended_path(dir, name);
  if (!path) return std::unexpected(std::move(path.error()));
  // Only the name has been validated so far; the directory part has not, and unlink takes a plain
  // C string.
  if (auto checked = local::check_path(*path); !checked) {
    return std::unexpected(from_storage(checked.error()));
  }
  // ENOENT counts as done, so a repeated removal succeeds, as does one where the record vanished a
  // moment earlier.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(
        SuspendedFileError{SuspendedFileError::Io{platform::os::last_os_error_text()}});
  }
  return {};
}

}  // namespace vesk::runtime::serve::suspended
