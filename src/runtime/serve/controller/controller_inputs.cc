/*
 * Prepares the work of the serve controllers from one compilation. controller_inputs collects the
 * selected compiled texts by asset name, and build_controller_inputs splits them along the
 * connected groups of the whole graph, with parse_asset_entry turning each text into an entry.
 * Edges are handed out afterwards in a single pass, through a map from names to input positions.
 * The limit on controllers is checked last, once it is known which groups kept an asset.
 */
#include "runtime/serve/controller/controller_inputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/log/logger.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/compile/load_compiled.h"
#include "runtime/config/state_layout.h"
#include "runtime/serve/graph/connected_components.h"

namespace vesk::runtime::serve::controller {
namespace {

constexpr std::string_view log_target = "vesk_core::runtime::serve::controller";

std::optional<duration::Duration> shortest_interval(const compile::CompiledAssetSpec& spec) {
  std::optional<duration::Duration> shortest;
  for (const auto& entry : spec.on_drift) {
    for (const auto& condition : entry.conditions) {
      std::optional<duration::Duration> interval = condition.interval();
      // The strict comparison keeps the first of equal intervals, and conditions without an
      // interval are passed over. Intervals of 10, 5 and 5 minutes give the first 5; with none at
      // all the result stays empty.
      if (interval && (!shortest || *interval < *shortest)) shortest = std::move(interval);
    }
  }
  return shortest;
}

}  // namespace

std::optional<state::AssetEntry> parse_asset_entry(const std::string& name,
                                                   const CompiledTexts& texts) {
  const auto text = texts.find(name);
  if (text == texts.end()) return std::nullopt;
  auto asset = compile::parse_compiled_asset(text->second);
  if (!asset) {
    platform::log::warn(log_target, "skipping asset", {{"asset", name}, {"error", asset.error()}});
    return std::nullopt;
  }
  // These three values are read before the entry is built, because the asset is moved into the
  // shared pointer there and its spec must not be read afterwards.
  std::optional<duration::Duration> interval = shortest_interval(asset->spec);
  const bool auto_sync = asset->spec.auto_sync;
  const bool has_on_drift = !asset->spec.on_drift.empty();
  return state::AssetEntry{
      .name = name,
      .compiled = std::make_shared<const compile::CompiledAsset>(std::move(*asset)),
      .interval = std::move(interval),
      .auto_sync = auto_sync,
      .has_on_drift = has_on_drift,
  };
}

std::vector<ControllerInput> build_controller_inputs(const compile::graph::DependencyGraph& graph,
                                                     const CompiledTexts& texts) {
  std::vector<ControllerInput> inputs;
  // Which kept inputs each name belongs to: one, except for a name that the graph lists twice.
  std::unordered_map<std::string_view, std::vector<std::size_t>> inputs_of;
  const std::vector<graph::Group> groups = graph::connected_components(graph);
  for (const graph::Group& group : groups) {
    ControllerInput input;
    for (const std::string& name : group) {
      if (auto entry = parse_asset_entry(name, texts)) input.assets.push_back(std::move(*entry));
    }
    if (input.assets.empty()) continue;
    // Must run before the push_back: inputs.size() is the position this input is about to take.
    // All names of the group are entered, also those without an entry, so that edges between a
    // kept asset and a left-out one, or between two left-out ones, still reach the input.
    for (const std::string& name : group) inputs_of[name].push_back(inputs.size());
    inputs.push_back(std::move(input));
  }
  // One pass over the edges, so the cost does not grow with the number of groups; each input
  // sees its edges in graph order.
  std::vector<std::size_t> targets;
  for (const auto& edge : graph.edges) {
    targets.clear();
    for (const std::string_view end : {std::string_view(edge.from), std::string_view(edge.to)}) {
      const auto found = inputs_of.find(end);
      if (found == inputs_of.end()) continue;
      for (const std::size_t index : found->second) {
        // Both ends of an edge normally lead to the same input, and without this check it would
        // get the edge twice. An edge whose ends both map to input 2 gives targets {2}, not {2,
        // 2}.
        if (std::find(targets.begin(), targets.end(), index) == targets.end()) {
          targets.push_back(index);
        }
      }
    }
    for (const std::size_t index : targets) inputs[index].edges.push_back(edge);
  }
  return inputs;
}

}  // namespace vesk::runtime::serve::controller

namespace vesk::runtime::serve {

std::expected<std::vector<ControllerInput>, ServeError> controller_inputs(
    const compile::CompileOutput& compiled, std::span<const std::string> selectors,
    std::span<const std::string> excludes, const config::VeskConfig& config,
    const std::optional<std::filesystem::path>& cache_dir) {
  auto files = compile::compiled_asset_files(compiled, selectors, excludes);
  if (!files) return std::unexpected(ServeError{ServeError::Compile{std::move(files.error())}});

  controller::CompiledTexts texts;
  // If a name came up twice, the later text would replace the earlier one.
  for (auto& file : *files) texts.insert_or_assign(std::move(file.name), std::move(file.text));
  std::vector<ControllerInput> inputs = controller::build_controller_inputs(compiled.graph, texts);

  // Counts the inputs, not the groups of the graph: with 5 groups of which 2 lost all their
  // assets, a limit of 3 is met. Without a configured limit any number passes.
  if (config.max_controllers && inputs.size() > *config.max_controllers) {
    return std::unexpected(ServeError{ServeError::Parse{fmt::format(
        "dependency graph has {} connected components, but maxControllers is set to {}. Reduce "
        "the number of independent asset groups or increase maxControllers in vesk.yaml.",
        inputs.size(), *config.max_controllers)}});
  }

  const std::filesystem::path cache =
      cache_dir ? *cache_dir : config.vesk_dir / config::evaluation_cache_dir;
  for (ControllerInput& input : inputs) input.cache_dir = cache;
  return inputs;
}

}  // namespace vesk::runtime::serve
