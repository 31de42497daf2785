#include "runtime/select/adjacency.h"

#include <cstddef>
#include <unordered_set>

namespace vesk::runtime::select {

Adjacency build_adjacency(std::span<const compile::graph::GraphEdge> edges, Direction direction) {
  Adjacency adjacency;
  adjacency.reserve(edges.size());
  for (const compile::graph::GraphEdge& edge : edges) {
    if (direction == Direction::upstream) {
      adjacency[edge.to].push_back(edge.from);
    } else {
      adjacency[edge.from].push_back(edge.to);
    }
  }
  return adjacency;
}

std::vector<std::string_view> traverse(const Adjacency& adjacency,
                                       std::span<const std::string_view> starts,
                                       SelectorDepth depth) {
  const std::uint64_t limit = depth.limit();
  // Breadth-first from every start at distance 0: a name's distance is fixed when it is first
  // met, and that is its shortest. `reached` doubles as the queue, `distance` runs beside it.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> reached;
  std::vector<std::uint64_t> distance;
  for (const std::string_view start : starts) {
    if (!seen.insert(start).second) continue;
    reached.push_back(start);
    distance.push_back(0);
  }
  for (std::size_t next = 0; next < reached.size(); ++next) {
    const std::uint64_t at = distance[next];
    if (at >= limit) continue;
    const auto neighbours = adjacency.find(reached[next]);
    if (neighbours == adjacency.end()) continue;
    for (const std::string_view neighbour : neighbours->second) {
      if (!seen.insert(neighbour).second) continue;
      reached.push_back(neighbour);
      distance.push_back(at + 1);
    }
  }
  return reached;
}

}  // namespace vesk::runtime::select
