#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/json/json_error.h"
#include "runtime/sync/stage.h"
#include "runtime/sync/sync_type.h"

namespace vesk::runtime::sync {

// One executed stage.
struct StageResult {
  Stage stage = Stage::run;
  // The exit code (0 to 255), or -1 when a signal ended the child.
  std::int32_t exit_code = 0;
  std::string stdout_text;  // everything written, as UTF-8 (ill-formed bytes became U+FFFD)
  std::string stderr_text;
  std::string started_at;         // RFC 3339, UTC, just before the child's environment was built
  std::string finished_at;        // RFC 3339, UTC, just after the child ended
  std::vector<std::string> args;  // the step's arguments, program first
};

// One sync: its stages in the order they ran.
struct SyncExecutionResult {
  std::string execution_id;
  std::string asset_name;
  SyncType sync_type = SyncType::sync;
  std::vector<StageResult> stages{};
  // False as soon as one stage exited with a code other than 0 (a signal included).
  bool success = true;
};

// JSON objects, every member always present, in this order:
//   stage:  {"stage","exitCode","stdout","stderr","startedAt","finishedAt","args"}
//   result: {"executionId","assetName","syncType","stages","success"}
nlohmann::ordered_json to_ordered_json(const StageResult& result);
nlohmann::ordered_json to_ordered_json(const SyncExecutionResult& result);

// Compact JSON text (no blanks, no final newline). Fails only on text that is not valid UTF-8.
std::expected<std::string, platform::json::Error> write_compact(const StageResult& result);
std::expected<std::string, platform::json::Error> write_compact(const SyncExecutionResult& result);

}  // namespace vesk::runtime::sync
