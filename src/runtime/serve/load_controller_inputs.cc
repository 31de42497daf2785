/*
 * Builds the controllers' inputs from compiled files and the dependency graph. Files are loaded
 * first, then the graph, and the texts are keyed by asset name for the grouping step. The
 * controller limit is checked on the groups that come back, and the cache directory is filled in
 * last.
 */
#include "runtime/serve/load_controller_inputs.h"

#include <fmt/format.h>

#include <utility>

#include "runtime/compile/load_compiled.h"
#include "runtime/serve/controller/compiled_texts.h"
#include "runtime/serve/controller/controller_inputs.h"

namespace vesk::runtime::serve {

std::expected<std::vector<ControllerInput>, ServeError> load_controller_inputs(
    const std::filesystem::path& target_dir, std::span<const std::string> selectors,
    std::span<const std::string> excludes, const config::VeskConfig& config,
    const std::optional<std::filesystem::path>& cache_dir) {
  auto files = compile::load_compiled_assets(target_dir, selectors, excludes);
  if (!files) return std::unexpected(ServeError{ServeError::Compile{std::move(files.error())}});
  auto graph = compile::load_graph(target_dir);
  if (!graph) return std::unexpected(ServeError{ServeError::Compile{std::move(graph.error())}});

  controller::CompiledTexts texts;
  // Name and text are moved out, so `files` is spent afterwards; a repeated name would keep the
  // later text.
  for (auto& file : *files) texts.insert_or_assign(std::move(file.name), std::move(file.text));
  std::vector<ControllerInput> inputs = controller::build_controller_inputs(*graph, texts);

  // With no limit set the check is skipped; with a limit of 2, two groups pass and three fail.
  if (config.max_controllers && inputs.size() > *config.max_controllers) {
    return std::unexpected(ServeError{ServeError::Parse{fmt::format(
        "dependency graph has {} connected components, but maxControllers is set to {}. Reduce "
        "the number of independent asset groups or increase maxControllers in vesk.yaml.",
        inputs.size(), *config.max_controllers)}});
  }

  const std::filesystem::path cache =
      cache_dir ? *cache_dir : config.vesk_dir / "cache" / "evaluate";
  // The grouping call is given no directory, so each input receives the shared one here.
  for (ControllerInput& input : inputs) input.cache_dir = cache;
  return inputs;
}

}  // namespace vesk::runtime::serve
