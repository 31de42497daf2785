#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_error.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/log/sync_log_entry.h"
#include "runtime/storage/suspended_info.h"

namespace vesk::runtime::status {

// What the local state knows of one compiled asset.
struct AssetStatus {
  std::string asset;  // the compiled asset's name
  // The result its last evaluation left in the evaluation cache.
  std::optional<evaluate::AssetEvalResult> evaluation{};
  // Every log row of its most recent sync execution, oldest first; never an empty list.
  std::optional<std::vector<log::SyncLogEntry>> last_sync{};
  // Its suspension record.
  std::optional<storage::SuspendedInfo> suspended{};

  bool operator==(const AssetStatus&) const = default;
};

// The answer of the status command: one record per selected asset, sorted by name.
struct StatusResult {
  std::vector<AssetStatus> assets;

  bool operator==(const StatusResult&) const = default;
};

// {"assets": [...]} with each record {"asset", "evaluation", "lastSync", "suspended"} in that
// order, an absent field left out (never null), each present one as its own record's writer
// writes it. Compact text; fails only on text that is not UTF-8.
nlohmann::ordered_json to_ordered_json(const AssetStatus& status);
nlohmann::ordered_json to_ordered_json(const StatusResult& result);
std::expected<std::string, platform::json::Error> write_compact(const StatusResult& result);

}  // namespace vesk::runtime::status
