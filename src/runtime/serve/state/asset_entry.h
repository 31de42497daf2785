#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runtime/compile/compiled_asset.h"
#include "runtime/duration/duration.h"

namespace vesk::runtime::serve::state {

// What a controller knows of one of its assets, taken from the asset's compiled file.
struct AssetEntry {
  std::string name;
  // The compiled asset, parsed once when serve starts and shared by every task of the asset.
  std::shared_ptr<const compile::CompiledAsset> compiled{};
  // The period of the asset's timed evaluation: the shortest interval among its conditions.
  // Absent: the asset is evaluated only on demand (at start, after a sync of it).
  std::optional<duration::Duration> interval{};
  bool auto_sync = true;      // the asset may be synced without being asked
  bool has_on_drift = false;  // the asset has at least one onDrift entry, so a sync to run

  bool operator==(const AssetEntry&) const = default;
};

}  // namespace vesk::runtime::serve::state
