/*
 * Finds the nodes on or below a cycle by counting down upstream edges, as Kahn's topological sort
 * does. Names are mapped to node indexes, edges become pending counts and dependent lists, and
 * nodes whose count never reaches zero are sorted by name and turned into errors.
 */
#include "runtime/compile/graph/cycle_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace vesk::runtime::compile::graph {

std::vector<CompileError> collect_cycle_errors(const DependencyGraph& graph) {
  const std::size_t count = graph.nodes.size();
  std::unordered_map<std::string_view, std::uint32_t> index;
  index.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    index.emplace(graph.nodes[i].name, static_cast<std::uint32_t>(i));
  }

  // Pending upstream edges per node, and each node's dependents (one entry per edge).
  std::vector<std::size_t> pending(count, 0);
  std::vector<std::vector<std::uint32_t>> dependents(count);
  for (const GraphEdge& edge : graph.edges) {
    const auto from = index.find(edge.from);
    const auto to = index.find(edge.to);
    if (from == index.end() || to == index.end()) continue;
    dependents[from->second].push_back(to->second);
    // An edge listed twice raises the count twice and is stored twice in the dependents, so the
    // countdown still ends at zero.
    ++pending[to->second];
  }

  // Peel off every node whose upstreams are all gone; what stays lies on or below a cycle.
  std::vector<std::uint32_t> queue;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (pending[i] == 0) queue.push_back(i);
  }
  // The queue grows while it is walked, hence the index and the size read anew. With edges a-b,
  // b-c and c-b, removing a lowers b from 2 to 1, so b and c stay stuck.
  for (std::size_t next = 0; next < queue.size(); ++next) {
    for (const std::uint32_t dependent : dependents[queue[next]]) {
      if (--pending[dependent] == 0) queue.push_back(dependent);
    }
  }

  std::vector<std::string_view> stuck;
  for (std::size_t i = 0; i < count; ++i) {
    if (pending[i] > 0) stuck.push_back(graph.nodes[i].name);
  }
  std::ranges::sort(stuck);
  std::vector<CompileError> errors;
  errors.reserve(stuck.size());
  for (const std::string_view name : stuck) {
    errors.push_back(CompileError{CompileError::Cycle{std::string(name)}});
  }
  return errors;
}

}  // namespace vesk::runtime::compile::graph
