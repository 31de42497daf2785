#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "runtime/storage/condition_cache_entry.h"
#include "runtime/storage/storage_error.h"

namespace vesk::runtime::storage {

// Cached condition results of one asset, by condition name.
using ConditionCacheEntries = std::map<std::string, ConditionCacheEntry>;

// Serve's cache of condition results, by asset and condition. Safe to call from several threads
// at once; concurrent writers of one entry race and the last write wins.
class ConditionCache {
 public:
  virtual ~ConditionCache() = default;

  // Stores one entry, replacing the one stored for the same asset and condition.
  virtual std::expected<void, StorageError> write_condition(
      std::string_view asset, std::string_view condition,
      const ConditionCacheEntry& entry) const = 0;
  // Every stored entry of the asset; empty when nothing is stored.
  virtual std::expected<ConditionCacheEntries, StorageError> read(std::string_view asset) const = 0;
  // The stored entries of the asset for the named conditions alone (a name without one is left
  // out): what read() gives for those names, without looking at any other entry.
  virtual std::expected<ConditionCacheEntries, StorageError> read_conditions(
      std::string_view asset, std::span<const std::string> conditions) const = 0;
  // write_condition for each entry in map order; the first error ends the call, with the entries
  // before it written.
  virtual std::expected<void, StorageError> write(std::string_view asset,
                                                  const ConditionCacheEntries& entries) const = 0;
};

}  // namespace vesk::runtime::storage
