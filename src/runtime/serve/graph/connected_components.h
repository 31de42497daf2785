#pragma once

#include <string>
#include <vector>

#include "runtime/compile/graph/dependency_graph.h"

namespace vesk::runtime::serve::graph {

// The asset names of one group, sorted by bytes.
using Group = std::vector<std::string>;

// Splits the nodes of kind "Asset" (exactly) into the groups that dependency edges connect,
// whatever the direction of the edges; nodes of other kinds belong to no group but still join
// the groups of the edges that pass through them. An edge naming something that is not a node is
// ignored. A node name given twice (never so in a graph that compilation wrote) is joined by
// edges at its last occurrence only; an earlier occurrence makes a group of its own. Names within
// a group, and groups by their first name, are sorted, so the result does not depend on the order
// of nodes or edges in the graph. Near-linear in the number of nodes and edges.
std::vector<Group> connected_components(const compile::graph::DependencyGraph& graph);

}  // namespace vesk::runtime::serve::graph
