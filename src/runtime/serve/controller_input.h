#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "runtime/compile/graph/dependency_graph.h"
#include "runtime/serve/state/asset_entry.h"

namespace vesk::runtime::serve {

// The work of one controller: one connected group of the asset graph.
struct ControllerInput {
  // The group's assets whose compiled files were selected and parse, sorted by name (bytes).
  std::vector<state::AssetEntry> assets;
  // Every graph edge, in graph order, with at least one end in the group: also those that touch
  // a member left out by the selection.
  std::vector<compile::graph::GraphEdge> edges;
  // Where evaluation results are cached; serve always sets it.
  std::optional<std::filesystem::path> cache_dir;

  bool operator==(const ControllerInput&) const = default;
};

}  // namespace vesk::runtime::serve
