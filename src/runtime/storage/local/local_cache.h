#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/storage/cache.h"
#include "runtime/storage/storage_error.h"

namespace vesk::runtime::storage::local {

// The evaluation cache as files in one directory ("cache/evaluate" in the state directory, or one
// the caller chooses): asset + ".json" holding a pretty AssetEvalResult. Each file is replaced in
// one step.
class LocalCache final : public Cache {
 public:
  explicit LocalCache(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const std::filesystem::path& dir() const { return dir_; }

  // nullopt when the status of the asset's file cannot be read; a file that cannot be read is
  // StorageError::Io, one that does not parse StorageError::Json.
  std::expected<std::optional<evaluate::AssetEvalResult>, StorageError> read(
      std::string_view asset) const override;
  // Creates the directory, validates the result's asset_name, writes its file.
  std::expected<void, StorageError> write(const evaluate::AssetEvalResult& result) const override;

 private:
  std::filesystem::path dir_;
};

}  // namespace vesk::runtime::storage::local
