#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/os/atomic_file.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/storage/cache.h"
#include "runtime/storage/local/file_memo.h"
#include "runtime/storage/storage_error.h"

namespace vesk::runtime::storage::local {

// The evaluation cache as files in one directory ("cache/evaluate" in the state directory, or one
// the caller chooses): asset + ".json" holding a pretty AssetEvalResult. Each file is replaced in
// one step, and forced to the disk before it replaces the old one unless `flush` leaves that to
// the caller (who writes many and then calls flush() once). A file that holds the same text already
// is left as it is.
class LocalCache final : public Cache {
 public:
  // With `memo`, write_if_changed compares with the result a file was last found to hold, as
  // long as it has not changed since (see FileMemo); the memo must outlive the cache.
  explicit LocalCache(std::filesystem::path dir,
                      platform::os::Flush flush = platform::os::Flush::before_rename,
                      FileMemo<evaluate::AssetEvalResult>* memo = nullptr)
      : dir_(std::move(dir)), flush_(flush), memo_(memo) {}

  const std::filesystem::path& dir() const { return dir_; }

  // Forces every file written into the directory to the disk; nothing to do when the directory
  // does not exist (nothing was written).
  std::expected<void, StorageError> flush() const;

  // nullopt when the status of the asset's file cannot be read; a file that cannot be read is
  // StorageError::Io, one that does not parse StorageError::Json.
  std::expected<std::optional<evaluate::AssetEvalResult>, StorageError> read(
      std::string_view asset) const override;
  // Creates the directory, validates the result's asset_name, writes its file.
  std::expected<void, StorageError> write(const evaluate::AssetEvalResult& result) const override;
  // As write; true when the file was written, false when it held the same text already.
  std::expected<bool, StorageError> write_if_changed(const evaluate::AssetEvalResult& result) const;

 private:
  std::filesystem::path dir_;
  platform::os::Flush flush_;
  FileMemo<evaluate::AssetEvalResult>* memo_;
};

}  // namespace vesk::runtime::storage::local
