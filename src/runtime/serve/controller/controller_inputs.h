#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/compile/compile_output.h"
#include "runtime/compile/graph/dependency_graph.h"
#include "runtime/config/vesk_config.h"
#include "runtime/serve/serve_error.h"
#include "runtime/serve/state/asset_entry.h"

// The split of serve's assets into controllers: each controller is given one connected group of
// the asset graph, with its assets parsed once.
namespace vesk::runtime::serve {

// The work of one controller: one connected group of the asset graph.
struct ControllerInput {
  // The group's assets whose compiled files were selected and parse, sorted by name (bytes).
  std::vector<state::AssetEntry> assets;
  // Every graph edge, in graph order, with at least one end in the group: also those that touch
  // a member left out by the selection.
  std::vector<compile::graph::GraphEdge> edges{};
  // Where evaluation results are cached; serve always sets it.
  std::optional<std::filesystem::path> cache_dir{};

  bool operator==(const ControllerInput&) const = default;
};

// The controllers' work, taken from the compilation serve has just made: the compiled files that
// `selectors` less `excludes` choose (compile::compiled_asset_files, whose failures are Compile),
// split into the connected groups of the compilation's whole graph (the graph, not the selection,
// decides which assets share a controller). Only groups that keep an asset count: more of them
// than the project file's `maxControllers` fails with Parse "dependency graph has {} connected
// components, but maxControllers is set to {}. ..." (as many is accepted). Every input's cache
// directory is `cache_dir`, else "cache/evaluate" in the project file's state directory. Reads
// and writes nothing.
std::expected<std::vector<ControllerInput>, ServeError> controller_inputs(
    const compile::CompileOutput& compiled, std::span<const std::string> selectors,
    std::span<const std::string> excludes, const config::VeskConfig& config,
    const std::optional<std::filesystem::path>& cache_dir);

}  // namespace vesk::runtime::serve

namespace vesk::runtime::serve::controller {

// Asset name to the whole text of its compiled file.
using CompiledTexts = std::unordered_map<std::string, std::string>;

// The entry of asset `name`, from its text in `texts`, parsed here once. Nothing, silently, for a
// name without a text (an asset the selection left out); nothing, with the WARN event "skipping
// asset" (fields `asset`, `error`: the reader's message), for a text that is not a compiled asset.
// The interval is the shortest among the conditions of all onDrift entries that have one
// (Freshness always has one; SQL and Command only when set), the first met winning a tie.
std::optional<state::AssetEntry> parse_asset_entry(const std::string& name,
                                                   const CompiledTexts& texts);

// One input per connected group of `graph` (in the groups' order) that keeps at least one entry,
// with the group's entries in name order and every edge that touches the group. Groups whose
// assets were all left out or fail to parse get no input. `cache_dir` is left unset.
std::vector<ControllerInput> build_controller_inputs(const compile::graph::DependencyGraph& graph,
                                                     const CompiledTexts& texts);

}  // namespace vesk::runtime::serve::controller
