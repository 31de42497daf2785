/*
 * Answers the status command in two steps: the project configuration gives the state directory,
 * then the runtime's status function runs with the paths completed from it. An error of either
 * step is wrapped in its own alternative of StatusCommandError, so a caller can tell which step
 * failed. Turning the result into text is a separate call.
 */
#include "interface/status/asset_status.h"

#include <utility>

#include "runtime/config/load_config.h"
#include "runtime/config/state_layout.h"
#include "runtime/status/asset_status.h"

namespace vesk::interface::status {

std::expected<runtime::status::StatusResult, StatusCommandError> asset_status(
    const AssetStatusRequest& request) {
  auto config = runtime::config::load_config(".");
  if (!config) {
    return std::unexpected(
        StatusCommandError{StatusCommandError::Config{std::move(config.error())}});
  }
  // Refers into `config`, which must therefore stay alive until the paths below are built.
  const std::filesystem::path& state = config->vesk_dir;
  auto status = runtime::status::asset_status(
      request.target_dir, request.selectors, request.excludes,
      request.cache_dir.value_or(state / runtime::config::evaluation_cache_dir),
      request.db_path.value_or(state / runtime::config::log_database_file),
      request.logs_dir.value_or(state / runtime::config::stage_logs_dir),
      request.suspended_dir.value_or(state / runtime::config::suspensions_dir));
  if (!status) {
    return std::unexpected(
        StatusCommandError{StatusCommandError::Status{std::move(status.error())}});
  }
  return std::move(*status);
}

std::expected<std::string, platform::json::Error> write_answer(
    const runtime::status::StatusResult& result) {
  return runtime::status::write_compact(result);
}

}  // namespace vesk::interface::status
