#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/storage/storage_error.h"
#include "runtime/storage/suspended_info.h"

namespace vesk::runtime::storage {

// Where suspensions are kept, one record per asset. Safe to call from several threads at once;
// concurrent writers of one record race and the last write wins.
class SuspendedStore {
 public:
  virtual ~SuspendedStore() = default;

  // The type and its directory or prefix, for log lines: `LocalSuspendedStore { dir: "..." }`.
  virtual std::string debug_text() const = 0;

  // Stores the record under its asset_name, replacing any record there.
  virtual std::expected<void, StorageError> write(const SuspendedInfo& info) const = 0;
  // The asset's record; nullopt when none is stored.
  virtual std::expected<std::optional<SuspendedInfo>, StorageError> read(
      std::string_view asset) const = 0;
  // Deletes the asset's record; no record is success.
  virtual std::expected<void, StorageError> remove(std::string_view asset) const = 0;
  // Whether a record of the asset is stored.
  virtual std::expected<bool, StorageError> exists(std::string_view asset) const = 0;
};

}  // namespace vesk::runtime::storage
