/*
 * Stores one JSON record per asset and writes, reads, removes or probes it by name. Each of these
 * operations validates the asset name before a path is built from it, so a rejected name touches
 * nothing on disk. No lock is taken and no record is cached, so each answer reflects the directory
 * at the moment of the call.
 */
#include "runtime/storage/local/local_suspended_store.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/os/os_error.h"
#include "runtime/storage/local/local_files.h"
#include "runtime/storage/validate_filename.h"

namespace vesk::runtime::storage::local {

std::string LocalSuspendedStore::debug_text() const {
  return local::debug_text("LocalSuspendedStore", dir_);
}

// Does no validation itself: callers pass the asset through validate_filename first.
std::filesystem::path LocalSuspendedStore::record_file(std::string_view asset) const {
  return dir_ / (std::string(asset) + ".json");
}

std::expected<void, StorageError> LocalSuspendedStore::write(const SuspendedInfo& info) const {
  if (auto valid = validate_filename(info.asset_name); !valid) return valid;
  if (auto created = create_dir(dir_); !created) return created;
  // The text is complete before the file is touched, so a failure here leaves an earlier record in
  // place.
  auto text = write_pretty(info);
  if (!text) return std::unexpected(json_error(text.error()));
  return write_file(record_file(info.asset_name), *text);
}

std::expected<std::optional<SuspendedInfo>, StorageError> LocalSuspendedStore::read(
    std::string_view asset) const {
  if (auto valid = validate_filename(asset); !valid) return std::unexpected(valid.error());
  auto text = read_text_if_exists(record_file(asset));
  if (!text) return std::unexpected(std::move(text.error()));
  // The outer expected carries the failure and the inner optional the absence, so both are tested
  // before the text is parsed.
  if (!*text) return std::nullopt;
  auto info = parse_suspended_info(**text);
  if (!info) return std::unexpected(json_error(info.error()));
  return std::move(*info);
}

std::expected<void, StorageError> LocalSuspendedStore::remove(std::string_view asset) const {
  if (auto valid = validate_filename(asset); !valid) return valid;
  const auto file = record_file(asset);
  // unlink is called directly here, not through a helper that tests the path for NUL.
  if (auto checked = check_path(file); !checked) return checked;
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(StorageError::os(platform::os::last_os_error()));
  }
  return {};
}

// The record is neither opened nor parsed, so this can be true for an asset whose read fails.
std::expected<bool, StorageError> LocalSuspendedStore::exists(std::string_view asset) const {
  if (auto valid = validate_filename(asset); !valid) return std::unexpected(valid.error());
  // Asked at every evaluation that finds the asset ready: the name is made as text alone.
  return status_readable(path_in(dir_.native(), asset, ".json"));
}

}  // namespace vesk::runtime::storage::local
