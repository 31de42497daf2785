#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/json/json_error.h"

namespace vesk::runtime::log {

// One `sync_logs` row read back: a stage of a sync, or a wait for its lock (then exit code and
// paths are absent, `stage` is "lock_retry_{attempt}" and `sync_type` the lock status).
struct SyncLogEntry {
  std::string execution_id;
  std::string stage;
  std::string asset_name;
  std::string sync_type;
  std::string started_at;
  std::string finished_at;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> stdout_path;
  std::optional<std::string> stderr_path;
  std::string date;

  bool operator==(const SyncLogEntry&) const = default;
};

// {"executionId","stage","assetName","syncType","startedAt","finishedAt","exitCode",
//  "stdoutPath","stderrPath","date"} in that order; an absent value is null, never left out.
nlohmann::ordered_json to_ordered_json(const SyncLogEntry& entry);
// Compact JSON text; fails only on text that is not valid UTF-8.
std::expected<std::string, platform::json::Error> write_compact(const SyncLogEntry& entry);

}  // namespace vesk::runtime::log
