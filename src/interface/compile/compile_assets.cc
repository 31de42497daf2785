/*
 * Runs a compile for the command layer and lists dbt Origin directories, wrapping each lower-level
 * failure in the matching alternative of `CompileCommandError`. The two entry points are
 * independent: the first writes a target and returns a summary that `to_json` renders, while the
 * second loads the resources and derives its list from them.
 */
#include "interface/compile/compile_assets.h"

#include <utility>

#include "runtime/compile/load.h"
#include "runtime/config/load_config.h"
#include "runtime/dbt/generate/origin_configs.h"
#include "runtime/log_export/generate_export_resources.h"

namespace vesk::interface::compile {

std::expected<CompileSummary, CompileCommandError> compile_assets(
    const std::string& resources_dir, const std::string& target_dir,
    const std::optional<std::string>& project_dir) {
  std::optional<runtime::config::VeskConfig> project;
  if (project_dir) {
    auto config = runtime::config::load_config(*project_dir);
    if (!config) {
      return std::unexpected(CompileCommandError{CompileCommandError::Config{config.error()}});
    }
    project = std::move(*config);
  }
  // The pointer refers into the local `project`, which stays alive for the whole call; it is null
  // when no project directory was given.
  auto output = runtime::log_export::compile_project(resources_dir, target_dir,
                                                     project ? &*project : nullptr);
  if (!output) {
    return std::unexpected(
        CompileCommandError{CompileCommandError::Compile{std::move(output.error())}});
  }
  // The initializers follow the member order, edges before nodes. Both are `std::size_t`, so
  // swapping them would still compile and report wrong counts.
  return CompileSummary{output->graph.edges.size(), output->graph.nodes.size(), target_dir};
}

nlohmann::ordered_json to_json(const CompileSummary& summary) {
  return nlohmann::ordered_json{
      {"edges", summary.edges}, {"nodes", summary.nodes}, {"target", summary.target}};
}

std::expected<std::vector<std::pair<std::string, std::string>>, CompileCommandError>
list_dbt_origin_dirs(const std::filesystem::path& resources_dir) {
  auto resources = runtime::compile::load_resources(resources_dir);
  if (!resources) {
    return std::unexpected(
        CompileCommandError{CompileCommandError::Compile{std::move(resources.error())}});
  }
  return runtime::dbt::generate::list_origin_dirs(*resources);
}

}  // namespace vesk::interface::compile
