#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/select/selection_graph.h"
#include "runtime/select/selector.h"

namespace vesk::runtime::select {

enum class Direction : std::uint8_t {
  upstream,    // from a dependent to the assets it reads
  downstream,  // from an asset to the assets that read it
};

// The names met at the ends of edges, each numbered once, and every edge as the pair of its ends'
// numbers, in edge order. Views point into the edges passed in, which must outlive it.
class EdgeNames {
 public:
  using Id = std::uint32_t;

  explicit EdgeNames(std::span<const SelectionEdge> edges);

  // The number of a name met at an end of an edge; nothing for a name no edge holds.
  std::optional<Id> find(std::string_view name) const;
  std::string_view name(Id id) const { return names_[id]; }
  std::size_t size() const { return names_.size(); }
  // (from, to) of each edge.
  std::span<const std::pair<Id, Id>> edges() const { return edges_; }

 private:
  Id intern(std::string_view name);
  std::size_t slot_of(std::string_view name) const;

  std::vector<std::string_view> names_;  // by number
  std::vector<std::pair<Id, Id>> edges_;
  // Open addressing with linear probing: each slot holds a number + 1, or 0 when free. At most
  // half full, so that a look-up ends after a few probes.
  std::vector<Id> slots_;
};

// Each name's neighbours in one direction, in edge order: the neighbours of all names lie in one
// array. Borrows the EdgeNames it was built from, which must outlive it.
class Adjacency {
 public:
  using Id = EdgeNames::Id;

  std::optional<Id> find(std::string_view name) const { return names_->find(name); }
  std::string_view name(Id id) const { return names_->name(id); }
  std::size_t size() const { return names_->size(); }
  std::span<const Id> neighbours(Id id) const {
    return std::span<const Id>(targets_).subspan(offsets_[id], offsets_[id + 1] - offsets_[id]);
  }

 private:
  friend Adjacency build_adjacency(const EdgeNames& names, Direction direction);
  explicit Adjacency(const EdgeNames& names) : names_(&names) {}
  const EdgeNames* names_;
  std::vector<std::uint32_t> offsets_;  // neighbours of n: targets_[offsets_[n], offsets_[n+1])
  std::vector<Id> targets_;
};

// Built from the edges alone, so an edge whose ends are not nodes is still followed: upstream maps
// `to` to `from`, downstream `from` to `to`.
Adjacency build_adjacency(const EdgeNames& names, Direction direction);

// The names within `depth` edges of any start, the starts included: one breadth-first walk from
// all starts at once that keeps each name's shortest distance, so the result is the union of
// what a walk from each start alone would reach, whatever the order of the starts. Linear in the
// names and edges reached (plus one pass over the map's names). The views point into the
// adjacency's edges or into `starts`.
std::vector<std::string_view> traverse(const Adjacency& adjacency,
                                       std::span<const std::string_view> starts,
                                       SelectorDepth depth);

}  // namespace vesk::runtime::select
