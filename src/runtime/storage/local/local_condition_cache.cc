/*
 * Stores each condition's result in its own file below a directory per asset. read() lists that
 * directory and parses what it finds, while read_conditions() goes straight to the named files and
 * can answer from the memo. Writes do not update the memo; a replaced file has another identity,
 * so its old entry no longer matches and the next read_conditions() parses the file again.
 */
#include "runtime/storage/local/local_condition_cache.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "runtime/storage/local/local_files.h"
#include "runtime/storage/validate_filename.h"

namespace vesk::runtime::storage::local {

std::expected<void, StorageError> LocalConditionCache::write_condition(
    std::string_view asset, std::string_view condition, const ConditionCacheEntry& entry) const {
  if (auto valid = validate_filename(asset); !valid) return valid;
  const auto asset_dir = dir_ / std::string(asset);
  if (auto created = create_dir(asset_dir); !created) return created;
  auto text = write_pretty(entry);
  if (!text) return std::unexpected(json_error(text.error()));
  // Checked before the name enters a path, yet after the directory is created and the entry
  // encoded, so an encoding error is reported ahead of a bad condition name.
  if (auto valid = validate_filename(condition); !valid) return valid;
  auto written =
      write_file_if_changed(asset_dir / (std::string(condition) + ".json"), *text, flush_);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

std::expected<ConditionCacheEntries, StorageError> LocalConditionCache::read(
    std::string_view asset) const {
  if (auto valid = validate_filename(asset); !valid) return std::unexpected(valid.error());
  const auto asset_dir = dir_ / std::string(asset);
  ConditionCacheEntries entries;
  if (!status_readable(asset_dir)) return entries;
  auto names = list_dir(asset_dir);
  if (!names) return std::unexpected(std::move(names.error()));
  // Two levels: the outer value is the error, the inner one is empty when the directory is gone.
  if (!*names) return entries;  // removed since its status was read
  for (const std::string& file_name : **names) {
    auto condition = json_record_name(file_name);
    // Yields the condition's name for a record file and nothing for other entries, which are
    // skipped.
    if (!condition) continue;
    auto text = read_text(asset_dir / file_name);
    if (!text) return std::unexpected(std::move(text.error()));
    auto entry = parse_condition_cache_entry(*text);
    if (!entry) return std::unexpected(json_error(entry.error()));
    entries.insert_or_assign(std::move(*condition), std::move(*entry));
  }
  return entries;
}

std::expected<ConditionCacheEntries, StorageError> LocalConditionCache::read_conditions(
    std::string_view asset, std::span<const std::string> conditions) const {
  if (auto valid = validate_filename(asset); !valid) return std::unexpected(valid.error());
  const std::string asset_dir = path_in(dir_.native(), asset);
  ConditionCacheEntries entries;
  for (const std::string& condition : conditions) {
    if (!validate_filename(condition)) continue;  // never written under such a name
    const std::string file = path_in(asset_dir, condition, ".json");
    if (memo_ != nullptr) {
      // Links are followed here, so the identity is that of the file whose content is read. errno
      // has to be tested before any other call can change it. ENOENT ends the lookup without an
      // open; any other failure goes on to the read below, which decides the outcome.
      const std::optional<FileIdentity> identity = identity_at(file, true);
      if (!identity && errno == ENOENT) continue;
      if (identity) {
        if (auto known = memo_->find(file, *identity)) {
          entries.insert_or_assign(condition, std::move(*known));
          continue;
        }
      }
    }
    std::optional<FileIdentity> read_identity;
    // Asks for an identity only when there is a memo, so a filled `read_identity` also implies
    // that `memo_` is not null.
    auto text = read_text_if_exists(file, memo_ != nullptr ? &read_identity : nullptr);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) continue;
    auto entry = parse_condition_cache_entry(**text);
    if (!entry) return std::unexpected(json_error(entry.error()));
    // Uses the identity from the read, not the one looked up earlier: the file may have been
    // replaced in between, and the entry must be tied to the bytes it was parsed from.
    if (read_identity) memo_->remember(file, *read_identity, *entry);
    // A condition named twice is looked up twice but gives one entry, the later lookup winning.
    entries.insert_or_assign(condition, std::move(*entry));
  }
  return entries;
}

std::expected<void, StorageError> LocalConditionCache::write(
    std::string_view asset, const ConditionCacheEntries& entries) const {
  for (const auto& [condition, entry] : entries) {
    // Entries are written one by one with no rollback: if the second of three fails, the first
    // stays on disk and the third is not tried.
    if (auto written = write_condition(asset, condition, entry); !written) return written;
  }
  return {};
}

}  // namespace vesk::runtime::storage::local
