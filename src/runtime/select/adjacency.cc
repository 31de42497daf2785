#include "runtime/select/adjacency.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace vesk::runtime::select {

namespace {

// A quick hash of a name, eight bytes at a time. Names come from the project's own graph, so no
// one picks them to collide.
std::uint64_t hash_name(std::string_view name) {
  constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ULL;
  std::uint64_t hash = name.size() * multiplier;
  const char* at = name.data();
  std::size_t left = name.size();
  while (left >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    hash = (hash ^ word) * multiplier;
    hash ^= hash >> 29;
    at += 8;
    left -= 8;
  }
  std::uint64_t word = 0;
  std::memcpy(&word, at, left);
  hash = (hash ^ word) * multiplier;
  return hash ^ (hash >> 32);
}

}  // namespace

EdgeNames::EdgeNames(std::span<const SelectionEdge> edges) {
  // Room for both ends of every edge at most half full.
  std::size_t slots = 16;
  while (slots < 4 * edges.size()) slots *= 2;
  slots_.assign(slots, 0);
  edges_.reserve(edges.size());
  for (const auto& [from, to] : edges) {
    const Id source = intern(from);
    edges_.emplace_back(source, intern(to));
  }
}

std::size_t EdgeNames::slot_of(std::string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash_name(name) & mask;
  while (slots_[slot] != 0 && names_[slots_[slot] - 1] != name) slot = (slot + 1) & mask;
  return slot;
}

EdgeNames::Id EdgeNames::intern(std::string_view name) {
  const std::size_t slot = slot_of(name);
  if (slots_[slot] == 0) {
    names_.push_back(name);
    slots_[slot] = static_cast<Id>(names_.size());
  }
  return slots_[slot] - 1;
}

std::optional<EdgeNames::Id> EdgeNames::find(std::string_view name) const {
  const std::size_t slot = slot_of(name);
  if (slots_[slot] == 0) return std::nullopt;
  return slots_[slot] - 1;
}

Adjacency build_adjacency(const EdgeNames& names, Direction direction) {
  Adjacency adjacency(names);
  // Each edge as (source, neighbour), counted into place, keeping edge order.
  const bool up = direction == Direction::upstream;
  adjacency.offsets_.assign(names.size() + 1, 0);
  for (const auto& [from, to] : names.edges()) ++adjacency.offsets_[(up ? to : from) + 1];
  for (std::size_t i = 1; i < adjacency.offsets_.size(); ++i) {
    adjacency.offsets_[i] += adjacency.offsets_[i - 1];
  }
  adjacency.targets_.resize(names.edges().size());
  std::vector<std::uint32_t> fill(adjacency.offsets_.begin(), adjacency.offsets_.end() - 1);
  for (const auto& [from, to] : names.edges()) {
    adjacency.targets_[fill[up ? to : from]++] = up ? from : to;
  }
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
