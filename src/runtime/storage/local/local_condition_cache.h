#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/os/atomic_file.h"
#include "runtime/storage/condition_cache.h"
#include "runtime/storage/condition_cache_entry.h"
#include "runtime/storage/local/file_memo.h"
#include "runtime/storage/storage_error.h"

namespace vesk::runtime::storage::local {

// Condition results as files below one directory ("cache/evaluate" in the state directory, shared
// with the evaluation cache): a sub-directory named after the asset holding condition + ".json",
// a pretty ConditionCacheEntry. Each file is replaced in one step, and forced to the disk before it
// replaces the old one unless `flush` leaves that to the caller (who flushes the file system of
// many writes at once, platform::os::flush_file_system). A file that holds the same text already is
// left as it is.
class LocalConditionCache final : public ConditionCache {
 public:
  // With `memo`, read_conditions takes the entry of a file that has not changed since it was last
  // read from there (see FileMemo); the memo must outlive the cache.
  explicit LocalConditionCache(std::filesystem::path dir,
                               platform::os::Flush flush = platform::os::Flush::before_rename,
                               FileMemo<ConditionCacheEntry>* memo = nullptr)
      : dir_(std::move(dir)), flush_(flush), memo_(memo) {}

  const std::filesystem::path& dir() const { return dir_; }

  // Validates the asset name and creates the asset's sub-directory before it validates the
  // condition name: an invalid condition name fails after the sub-directory exists.
  std::expected<void, StorageError> write_condition(
      std::string_view asset, std::string_view condition,
      const ConditionCacheEntry& entry) const override;
  // Every ".json" file of the asset's sub-directory (other entries ignored); empty when the
  // sub-directory's status cannot be read. One file that cannot be read or parsed fails the whole
  // read.
  std::expected<ConditionCacheEntries, StorageError> read(std::string_view asset) const override;
  // The named files alone, each opened by its name: no listing of the sub-directory, which serve
  // would otherwise pay for every asset at every evaluation. A name that is not a valid file name
  // has no entry. One named file that cannot be read or parsed fails the whole read, as in read().
  std::expected<ConditionCacheEntries, StorageError> read_conditions(
      std::string_view asset, std::span<const std::string> conditions) const override;
  std::expected<void, StorageError> write(std::string_view asset,
                                          const ConditionCacheEntries& entries) const override;

 private:
  std::filesystem::path dir_;
  platform::os::Flush flush_;
  FileMemo<ConditionCacheEntry>* memo_;
};

}  // namespace vesk::runtime::storage::local
