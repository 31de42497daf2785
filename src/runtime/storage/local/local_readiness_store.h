#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "runtime/storage/readiness_store.h"
#include "runtime/storage/storage_error.h"

namespace vesk::runtime::storage::local {

// Readiness as files in one directory ("readiness" in the state directory): asset + ".json"
// holding the bare JSON literal true or false. Each file is replaced in one step.
class LocalReadinessStore final : public ReadinessStore {
 public:
  explicit LocalReadinessStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const std::filesystem::path& dir() const { return dir_; }

  // `LocalReadinessStore { dir: "{dir}" }`
  std::string debug_text() const override;

  // Creates the directory (also for an empty map), then writes entry by entry in map order; an
  // invalid asset name or a failed write ends the call.
  std::expected<void, StorageError> write_all(const ReadinessMap& readiness) const override;

  // Reads every entry whose extension is exactly ".json"; other entries are ignored. A missing
  // directory gives an empty map; a file whose text is not the literal true or false is skipped;
  // a ".json" entry that cannot be read (a sub-directory too) fails the whole call.
  std::expected<ReadinessMap, StorageError> read_all() const override;

 private:
  std::filesystem::path dir_;
};

}  // namespace vesk::runtime::storage::local
