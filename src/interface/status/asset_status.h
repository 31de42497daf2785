#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "interface/status/status_command_error.h"
#include "platform/json/json_error.h"
#include "runtime/status/status_result.h"

namespace vesk::interface::status {

// What the status command is asked.
struct AssetStatusRequest {
  std::filesystem::path target_dir;
  std::vector<std::string> selectors{};  // none (and no excludes): every compiled asset file
  std::vector<std::string> excludes{};
  // Each left out is taken from the state directory: "cache/evaluate", "logs.db", "logs" and
  // "suspended" in it. A given one is used as written (relative to the current directory).
  std::optional<std::filesystem::path> cache_dir{};
  std::optional<std::filesystem::path> db_path{};
  std::optional<std::filesystem::path> logs_dir{};
  std::optional<std::filesystem::path> suspended_dir{};
};

// The status command: reads "vesk.yaml" of the current directory once, first, and fails on a file
// that exists but does not load, also when every directory is given (the state directory is its
// `veskDir`; no file means the defaults). Then runtime::status::asset_status over the request,
// with every directory filled in: only reads, never creates the log database.
std::expected<runtime::status::StatusResult, StatusCommandError> asset_status(
    const AssetStatusRequest& request);

// The answer as compact JSON text: {"assets":[...]}, each record's members in its writer's order.
// Fails only on text that is not UTF-8.
std::expected<std::string, platform::json::Error> write_answer(
    const runtime::status::StatusResult& result);

}  // namespace vesk::interface::status
