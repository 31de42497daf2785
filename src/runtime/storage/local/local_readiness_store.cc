/*
 * Keeps a map from asset names to booleans as one small file per entry, and rebuilds the map by
 * listing the directory and parsing each record. Neither direction takes a lock or treats the map
 * as a unit, so a reader running beside a writer can see some entries new and others old.
 */
#include "runtime/storage/local/local_readiness_store.h"

#include <utility>

#include "runtime/storage/local/local_files.h"
#include "runtime/storage/readiness_value.h"
#include "runtime/storage/validate_filename.h"

namespace vesk::runtime::storage::local {

std::string LocalReadinessStore::debug_text() const {
  return local::debug_text("LocalReadinessStore", dir_);
}

std::expected<void, StorageError> LocalReadinessStore::write_all(
    const ReadinessMap& readiness) const {
  if (auto created = create_dir(dir_); !created) return created;
  // Entries written before a failure stay on disk. Files of assets missing from the map are not
  // removed, so read_all still returns them.
  for (const auto& [asset, ready] : readiness) {
    if (auto valid = validate_filename(asset); !valid) return valid;
    if (auto written = write_file(dir_ / (asset + ".json"), readiness_text(ready)); !written) {
      return written;
    }
  }
  return {};
}

std::expected<ReadinessMap, StorageError> LocalReadinessStore::read_all() const {
  auto names = list_dir(dir_);
  if (!names) return std::unexpected(std::move(names.error()));
  ReadinessMap readiness;
  if (!*names) return readiness;
  for (const std::string& file_name : **names) {
    // When two file names decode to the same asset, the one listed later wins.
    auto asset = json_record_name(file_name);
    if (!asset) continue;
    // Opens the listed name, since the decoded asset may hold replacement characters. A file
    // deleted after the listing fails the call.
    auto text = read_text(dir_ / file_name);
    if (!text) return std::unexpected(std::move(text.error()));
    // A value that is not a JSON boolean is skipped without a message.
    if (auto ready = parse_readiness(*text)) readiness.insert_or_assign(std::move(*asset), *ready);
  }
  return readiness;
}

}  // namespace vesk::runtime::storage::local
