#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/compile/graph/dependency_graph.h"
#include "runtime/select/selector.h"

namespace vesk::runtime::select {

enum class Direction : std::uint8_t {
  upstream,    // from a dependent to the assets it reads
  downstream,  // from an asset to the assets that read it
};

// Each name's neighbours in one direction, in edge order. The views point into the edges passed
// to build_adjacency, which must outlive the map.
using Adjacency = std::unordered_map<std::string_view, std::vector<std::string_view>>;

// Built from the edges alone, so an edge whose ends are not nodes is still followed: upstream maps
// `to` to `from`, downstream `from` to `to`.
Adjacency build_adjacency(std::span<const compile::graph::GraphEdge> edges, Direction direction);

// The names within `depth` edges of any start, the starts included: one breadth-first walk from
// all starts at once that keeps each name's shortest distance, so the result is the union of
// what a walk from each start alone would reach, whatever the order of the starts. Linear in the
// names and edges reached. The views point into `adjacency` or `starts`.
std::vector<std::string_view> traverse(const Adjacency& adjacency,
                                       std::span<const std::string_view> starts,
                                       SelectorDepth depth);

}  // namespace vesk::runtime::select
