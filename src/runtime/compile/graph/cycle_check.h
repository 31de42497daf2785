#pragma once

#include <vector>

#include "runtime/compile/compile_error.h"
#include "runtime/compile/graph/dependency_graph.h"

namespace vesk::runtime::compile::graph {

// One CompileError::Cycle ("dependency cycle detected involving '{}'") for every node that lies
// on a cycle or downstream of one, sorted by name; empty when there is none. Assets upstream of
// a cycle are not reported. Equal edges count once each, so an upstream listed twice is no cycle;
// an edge with an end that is not a node is left out (nothing can point into a missing asset).
// Linear in the nodes and edges.
std::vector<CompileError> collect_cycle_errors(const DependencyGraph& graph);

}  // namespace vesk::runtime::compile::graph
