#pragma once

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/compile/graph/dependency_graph.h"

namespace vesk::runtime::serve::graph {

// Asset name to neighbour names, each list in the order of the edges it came from; an edge given
// twice lists its neighbour twice.
using EdgeMap = std::unordered_map<std::string, std::vector<std::string>>;

struct EdgeMaps {
  EdgeMap downstream;  // `from` to the `to` of each of its edges: its direct dependents
  EdgeMap upstream;    // `to` to the `from` of each of its edges: what it reads
};

// Both maps of `edges`. Only names that are an end of some edge get a list.
EdgeMaps build_edge_maps(std::span<const compile::graph::GraphEdge> edges);

}  // namespace vesk::runtime::serve::graph
