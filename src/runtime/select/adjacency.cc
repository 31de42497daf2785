#include "runtime/select/adjacency.h"

#include <cstddef>
#include <limits>
#include <unordered_set>

namespace vesk::runtime::select {

std::optional<Adjacency::Id> Adjacency::find(std::string_view name) const {
  const auto found = ids_.find(name);
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

Adjacency build_adjacency(std::span<const SelectionEdge> edges, Direction direction) {
  Adjacency adjacency;
  adjacency.ids_.reserve(edges.size());
  const auto intern = [&](std::string_view name) {
    const auto [slot, inserted] =
        adjacency.ids_.try_emplace(name, static_cast<Adjacency::Id>(adjacency.names_.size()));
    if (inserted) adjacency.names_.push_back(name);
    return slot->second;
  };
  // Each edge as (source, neighbour) numbers, then counted into place, keeping edge order.
  std::vector<std::pair<Adjacency::Id, Adjacency::Id>> pairs;
  pairs.reserve(edges.size());
  for (const SelectionEdge& edge : edges) {
    const bool up = direction == Direction::upstream;
    const Adjacency::Id source = intern(up ? edge.to : edge.from);
    const Adjacency::Id neighbour = intern(up ? edge.from : edge.to);
    pairs.emplace_back(source, neighbour);
  }
  adjacency.offsets_.assign(adjacency.names_.size() + 1, 0);
  for (const auto& [source, neighbour] : pairs) ++adjacency.offsets_[source + 1];
  for (std::size_t i = 1; i < adjacency.offsets_.size(); ++i) {
    adjacency.offsets_[i] += adjacency.offsets_[i - 1];
  }
  adjacency.targets_.resize(pairs.size());
  std::vector<std::uint32_t> fill(adjacency.offsets_.begin(), adjacency.offsets_.end() - 1);
  for (const auto& [source, neighbour] : pairs) adjacency.targets_[fill[source]++] = neighbour;
  return adjacency;
}

std::vector<std::string_view> traverse(const Adjacency& adjacency,
                                       std::span<const std::string_view> starts,
                                       SelectorDepth depth) {
  const std::uint64_t limit = depth.limit();
  constexpr std::uint64_t unseen = std::numeric_limits<std::uint64_t>::max();
  // Breadth-first from every start at distance 0: a name's distance is fixed when it is first
  // met, and that is its shortest. `queue` holds names in the order met.
  std::vector<std::uint64_t> distance(adjacency.size(), unseen);
  std::vector<Adjacency::Id> queue;
  std::vector<std::string_view> reached;
  std::unordered_set<std::string_view> loose;  // starts that no edge holds
  for (const std::string_view start : starts) {
    if (const auto id = adjacency.find(start)) {
      if (distance[*id] != unseen) continue;
      distance[*id] = 0;
      queue.push_back(*id);
    } else if (loose.insert(start).second) {
      reached.push_back(start);
    }
  }
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const Adjacency::Id id = queue[next];
    reached.push_back(adjacency.name(id));
    const std::uint64_t at = distance[id];
    if (at >= limit) continue;
    for (const Adjacency::Id neighbour : adjacency.neighbours(id)) {
      if (distance[neighbour] != unseen) continue;
      distance[neighbour] = at + 1;
      queue.push_back(neighbour);
    }
  }
  return reached;
}

}  // namespace vesk::runtime::select
