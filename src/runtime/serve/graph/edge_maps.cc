/*
 * Indexes edges by both ends in one pass.
 */
#include "runtime/serve/graph/edge_maps.h"

namespace vesk::runtime::serve::graph {

EdgeMaps build_edge_maps(std::span<const compile::graph::GraphEdge> edges) {
  EdgeMaps maps;
  for (const auto& edge : edges) {
    // `[]` creates the list at a name's first edge: a-b and a-c give downstream[a] = {b, c}.
    maps.downstream[edge.from].push_back(edge.to);
    maps.upstream[edge.to].push_back(edge.from);
  }
  return maps;
}

}  // namespace vesk::runtime::serve::graph
