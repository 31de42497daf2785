#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/storage/storage_error.h"

namespace vesk::runtime::storage {

// The evaluation cache: each asset's last evaluation result. Safe to call from several threads at
// once; concurrent writers of one asset race and the last write wins.
class Cache {
 public:
  virtual ~Cache() = default;

  // The asset's stored result; nullopt when none is stored. A stored result that does not read
  // is an error, not an empty cache.
  virtual std::expected<std::optional<evaluate::AssetEvalResult>, StorageError> read(
      std::string_view asset) const = 0;
  // Stores the result under its own asset_name, replacing the one stored there.
  virtual std::expected<void, StorageError> write(
      const evaluate::AssetEvalResult& result) const = 0;
};

}  // namespace vesk::runtime::storage
