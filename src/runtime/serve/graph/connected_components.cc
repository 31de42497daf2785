#include "runtime/serve/graph/connected_components.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>

namespace vesk::runtime::serve::graph {
namespace {

// Union-find over node positions with path halving: each step of a walk to the root relinks the
// visited position to its grandparent, which keeps later walks short without recursion.
class DisjointSets {
 public:
  explicit DisjointSets(std::size_t size) : parent_(size) {
    for (std::size_t i = 0; i < size; ++i) parent_[i] = i;
  }

  std::size_t find(std::size_t at) {
    while (parent_[at] != at) {
      parent_[at] = parent_[parent_[at]];
      at = parent_[at];
    }
    return at;
  }

  // Links the root of `to` under the root of `from`.
  void join(std::size_t from, std::size_t to) {
    const std::size_t from_root = find(from);
    const std::size_t to_root = find(to);
    if (from_root != to_root) parent_[to_root] = from_root;
  }

 private:
  std::vector<std::size_t> parent_;
};

}  // namespace

std::vector<Group> connected_components(const compile::graph::DependencyGraph& graph) {
  const auto& nodes = graph.nodes;
  // A name given twice keeps its last position; its other position stays a group of its own.
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) position.insert_or_assign(nodes[i].name, i);

  DisjointSets sets(nodes.size());
  for (const auto& edge : graph.edges) {
    const auto from = position.find(edge.from);
    const auto to = position.find(edge.to);
    if (from == position.end() || to == position.end()) continue;
    sets.join(from->second, to->second);
  }

  // Groups are collected in order of first appearance of their root; that order is dropped by
  // the final sort, so the answer does not depend on where the roots ended up.
  constexpr std::size_t no_group = static_cast<std::size_t>(-1);
  std::vector<std::size_t> group_of_root(nodes.size(), no_group);
  std::vector<Group> groups;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].kind != "Asset") continue;
    std::size_t& group = group_of_root[sets.find(i)];
    if (group == no_group) {
      group = groups.size();
      groups.emplace_back();
    }
    groups[group].push_back(nodes[i].name);
  }
  for (Group& group : groups) std::stable_sort(group.begin(), group.end());
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return a.front() < b.front(); });
  return groups;
}

}  // namespace vesk::runtime::serve::graph
