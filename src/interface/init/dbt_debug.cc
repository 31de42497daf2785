/*
 * Runs the dbt check through the runtime layer and reduces its failure to two cases, told apart by
 * whether any output was collected.
 */
#include "interface/init/dbt_debug.h"

#include <fmt/format.h>

#include <utility>

#include "runtime/dbt/dbt_debug.h"

namespace vesk::interface::init {

std::string DbtDebugError::to_string() const {
  if (const auto* failed = std::get_if<Failed>(&variant)) {
    return fmt::format("dbt debug failed: {}", failed->output);
  }
  return "dbt command not found";
}

std::expected<void, DbtDebugError> run_dbt_debug(const std::string& project_dir,
                                                 const std::string& profile,
                                                 const std::optional<std::string>& target) {
  auto debug = runtime::dbt::run_dbt_debug(project_dir, profile, target);
  if (debug) return {};
  // Missing output means dbt could not be run; output that is present but empty still counts as
  // Failed.
  if (!debug.error().output) return std::unexpected(DbtDebugError{DbtDebugError::NotRun{}});
  return std::unexpected(DbtDebugError{DbtDebugError::Failed{std::move(*debug.error().output)}});
}

}  // namespace vesk::interface::init
