#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/storage/storage_error.h"
#include "runtime/storage/suspended_info.h"
#include "runtime/storage/suspended_store.h"

namespace vesk::runtime::storage::local {

// Suspensions as files in one directory ("suspended" in the state directory): asset + ".json"
// holding a pretty SuspendedInfo. Each file is replaced in one step.
class LocalSuspendedStore final : public SuspendedStore {
 public:
  explicit LocalSuspendedStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const std::filesystem::path& dir() const { return dir_; }

  // `LocalSuspendedStore { dir: "{dir}" }`
  std::string debug_text() const override;

  // Validates the name, creates the directory, writes the record.
  std::expected<void, StorageError> write(const SuspendedInfo& info) const override;
  // nullopt when no file stands there; a file that does not read as a record is
  // StorageError::Json.
  std::expected<std::optional<SuspendedInfo>, StorageError> read(
      std::string_view asset) const override;
  // A missing file is success.
  std::expected<void, StorageError> remove(std::string_view asset) const override;
  // True when the status of the record's path can be read, whatever stands there (a directory
  // too); false when it cannot (nothing there, no permission).
  std::expected<bool, StorageError> exists(std::string_view asset) const override;

 private:
  std::filesystem::path record_file(std::string_view asset) const;

  std::filesystem::path dir_;
};

}  // namespace vesk::runtime::storage::local
