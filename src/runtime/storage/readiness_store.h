#pragma once

#include <expected>
#include <map>
#include <string>

#include "runtime/storage/storage_error.h"

namespace vesk::runtime::storage {

// Each asset's last known readiness, by asset name.
using ReadinessMap = std::map<std::string, bool>;

// Where serve keeps each asset's last known readiness between runs. Safe to call from several
// threads at once; concurrent writers of one asset race and the last write wins.
class ReadinessStore {
 public:
  virtual ~ReadinessStore() = default;

  // The type and its directory or prefix, for log lines: `LocalReadinessStore { dir: "..." }`.
  virtual std::string debug_text() const = 0;

  // Stores every entry in map order, replacing the stored value; assets absent from the map keep
  // theirs. The first failure ends the call, with the entries before it written.
  virtual std::expected<void, StorageError> write_all(const ReadinessMap& readiness) const = 0;

  // Every stored value; entries that do not hold true or false are skipped.
  virtual std::expected<ReadinessMap, StorageError> read_all() const = 0;
};

}  // namespace vesk::runtime::storage
