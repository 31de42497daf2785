#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.h"
#include "runtime/kind/sync_spec.h"
#include "runtime/sync/stage.h"
#include "runtime/sync/sync_type.h"

namespace vesk::runtime::sync {

// One stage a sync would run.
struct DryRunStage {
  Stage stage = Stage::run;
  std::vector<std::string> args;  // the step's arguments, program first

  bool operator==(const DryRunStage&) const = default;
};

// The preview of a sync that is not executed.
struct DryRunSyncResult {
  std::string asset_name;
  SyncType sync_type = SyncType::sync;
  std::vector<DryRunStage> stages{};

  bool operator==(const DryRunSyncResult&) const = default;
};

// The stages a sync of `spec` would run under `filter` (select_stages), each with a copy of its
// step's arguments. Runs nothing and cannot fail.
DryRunSyncResult dry_run_sync(std::string_view asset_name, const kind::SyncSpec& spec,
                              const std::optional<std::vector<Stage>>& filter);

// JSON objects, every member always present, in this order:
//   stage:  {"stage","args"}
//   result: {"assetName","syncType","stages"}
nlohmann::ordered_json to_ordered_json(const DryRunStage& stage);
nlohmann::ordered_json to_ordered_json(const DryRunSyncResult& result);
// A stage as a dynamic JSON value (members sorted by key, which here is the same order), for
// answers that are assembled as dynamic values.
nlohmann::json to_json_value(const DryRunStage& stage);

// Compact JSON text; fails only on text that is not valid UTF-8.
std::expected<std::string, platform::json::Error> write_compact(const DryRunStage& stage);
std::expected<std::string, platform::json::Error> write_compact(const DryRunSyncResult& result);

}  // namespace vesk::runtime::sync
