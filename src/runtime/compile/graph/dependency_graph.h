#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/select/selection_graph.h"

namespace vesk::runtime::compile::graph {

// A node's labels: the asset's metadata labels, in ascending byte order of their keys.
using Labels = select::Labels;

// One compiled asset.
struct GraphNode {
  std::string name;
  std::string kind;  // always "Asset" in a graph made by build_graph; any text when read back
  Labels labels;

  bool operator==(const GraphNode&) const = default;
};

// One upstream reference: `from` feeds `to`.
struct GraphEdge {
  std::string from;  // the upstream asset
  std::string to;    // the dependent asset, whose upstream list names `from`

  bool operator==(const GraphEdge&) const = default;
};

// Which compiled assets feed which: the content of "graph.json".
struct DependencyGraph {
  std::vector<GraphNode> nodes;  // sorted by name
  std::vector<GraphEdge> edges;  // sorted by `from`, then `to`; equal edges are kept

  bool operator==(const DependencyGraph&) const = default;
};

// What the graph reads of one resolved asset, borrowed from the caller's records for the length
// of the build_graph call.
struct GraphAsset {
  std::string_view name;                     // the asset's metadata name
  const Labels* labels = nullptr;            // its metadata labels; null reads as none
  std::span<const std::string> upstreams{};  // its spec's upstreams, as listed
};

// One node per asset ("Asset", with a copy of its labels) and one edge per upstream entry, the
// nodes sorted stably by name and the edges by (from, to), comparing the bytes of the texts. An
// upstream listed twice gives two equal edges; a self-reference an edge from the asset to itself.
// The result does not depend on the order of `assets` unless two assets share a name.
DependencyGraph build_graph(std::span<const GraphAsset> assets);

// The view of `graph` that selection reads (select::select_assets), pointing into `graph`.
select::SelectionGraph selection_graph(const DependencyGraph& graph);

}  // namespace vesk::runtime::compile::graph
