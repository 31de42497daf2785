/*
 * Builds a status report for the selected assets from the evaluation cache, the sync log and the
 * suspension store. asset_status resolves the names, opens each store once and then calls
 * collect_asset_status per name, in the resolved order. The first error ends the run, and no
 * partial result is returned.
 */
#include "runtime/status/asset_status.h"

#include <utility>
#include <vector>

#include "runtime/compile/load_compiled.h"
#include "runtime/storage/local/local_files.h"

namespace vesk::runtime::status {
// Gathers one asset's status. A null log_store or suspended_store means that source is not in use:
// its field keeps its default and no error is raised. Both pointers are only borrowed for the
// call.
std::expected<AssetStatus, StatusError> collect_asset_status(
    std::string asset, const storage::local::LocalCache& cache, log::LogStore* log_store,
    const storage::local::LocalSuspendedStore* suspended_store) {
  // The name is moved into the status first, so every lookup below uses status.asset; the
  // parameter no longer holds it.
  AssetStatus status{.asset = std::move(asset)};
  auto evaluation = cache.read(status.asset);
  if (!evaluation) return std::unexpected(StatusError{StatusError::Storage{evaluation.error()}});
  status.evaluation = std::move(*evaluation);

  if (log_store != nullptr) {
    auto rows = log_store->latest_sync_log(status.asset);
    if (!rows) return std::unexpected(StatusError{StatusError::Log{std::move(rows.error())}});
    // An asset without logged syncs leaves last_sync untouched instead of storing an empty list.
    if (!rows->empty()) status.last_sync = std::move(*rows);
  }

  if (suspended_store != nullptr) {
    auto suspended = suspended_store->read(status.asset);
    if (!suspended) {
      return std::unexpected(StatusError{StatusError::Storage{std::move(suspended.error())}});
    }
    status.suspended = std::move(*suspended);
  }
  return status;
}

std::expected<StatusResult, StatusError> asset_status(
    const std::filesystem::path& target_dir, std::span<const std::string> selectors,
    std::span<const std::string> excludes, const std::filesystem::path& cache_dir,
    const std::filesystem::path& db_path, const std::filesystem::path& logs_dir,
    const std::optional<std::filesystem::path>& suspended_dir) {
  // Names come first, so a selection that fails to resolve returns before any store is opened.
  auto names = compile::resolve_compiled_asset_names(target_dir, selectors, excludes);
  if (!names) return std::unexpected(StatusError{StatusError::Compile{std::move(names.error())}});

  const storage::local::LocalCache cache(cache_dir);
  // Declared outside the branch because the loop below passes a pointer to its content; empty, it
  // becomes a null pointer there.
  std::optional<log::LogStore> log_store;
  // Only a database that is there is read: when the status of its path cannot be read (nothing
  // there, a directory on the way that cannot be searched, a path holding a NUL) no sync
  // history is shown and no file is created.
  if (storage::local::status_readable(db_path)) {
    auto opened = log::LogStore::open(db_path, logs_dir);
    if (!opened) return std::unexpected(StatusError{StatusError::Log{std::move(opened.error())}});
    log_store.emplace(std::move(*opened));
  }
  std::optional<storage::local::LocalSuspendedStore> suspended_store;
  if (suspended_dir) suspended_store.emplace(*suspended_dir);

  StatusResult result;
  result.assets.reserve(names->size());
  for (std::string& name : *names) {
    auto status = collect_asset_status(std::move(name), cache, log_store ? &*log_store : nullptr,
                                       suspended_store ? &*suspended_store : nullptr);
    // With three names and a failure on the second, the first status is dropped and the third
    // asset is not read.
    if (!status) return std::unexpected(std::move(status.error()));
    result.assets.push_back(std::move(*status));
  }
  return result;
}

}  // namespace vesk::runtime::status
