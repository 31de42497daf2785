#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/select/selection_graph.h"
#include "runtime/select/selector.h"

namespace vesk::runtime::select {

enum class Direction : std::uint8_t {
  upstream,    // from a dependent to the assets it reads
  downstream,  // from an asset to the assets that read it
};

// Each name's neighbours in one direction, in edge order: every name met at an end of an edge gets
// a number, and the neighbours of all names lie in one array. Views point into the edges passed
// to build_adjacency, which must outlive the map.
class Adjacency {
 public:
  using Id = std::uint32_t;

  // The number of a name met at an end of an edge; nothing for a name no edge holds.
  std::optional<Id> find(std::string_view name) const;
  std::string_view name(Id id) const { return names_[id]; }
  std::size_t size() const { return names_.size(); }
  std::span<const Id> neighbours(Id id) const {
    return std::span<const Id>(targets_).subspan(offsets_[id], offsets_[id + 1] - offsets_[id]);
  }

 private:
  friend Adjacency build_adjacency(std::span<const SelectionEdge> edges, Direction direction);
  std::unordered_map<std::string_view, Id> ids_;
  std::vector<std::string_view> names_;  // by number
  std::vector<std::uint32_t> offsets_;   // neighbours of n: targets_[offsets_[n], offsets_[n+1])
  std::vector<Id> targets_;
};

// Built from the edges alone, so an edge whose ends are not nodes is still followed: upstream maps
// `to` to `from`, downstream `from` to `to`.
Adjacency build_adjacency(std::span<const SelectionEdge> edges, Direction direction);

// The names within `depth` edges of any start, the starts included: one breadth-first walk from
// all starts at once that keeps each name's shortest distance, so the result is the union of
// what a walk from each start alone would reach, whatever the order of the starts. Linear in the
// names and edges reached (plus one pass over the map's names). The views point into the
// adjacency's edges or into `starts`.
std::vector<std::string_view> traverse(const Adjacency& adjacency,
                                       std::span<const std::string_view> starts,
                                       SelectorDepth depth);

}  // namespace vesk::runtime::select
