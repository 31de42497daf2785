/*
 * Checks how a dependency graph is split into groups of connected assets. Edges join in either
 * direction, and the expected groups are sorted by name inside and among themselves, so the result
 * can be compared as a plain list. One test varies the order of the input, the other goes through
 * special shapes of graph.
 */
#include "runtime/serve/graph/connected_components.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/compile/graph/dependency_graph.h"

namespace vesk::runtime::serve::graph {
namespace {

using compile::graph::DependencyGraph;
using compile::graph::GraphEdge;
using compile::graph::GraphNode;

GraphNode node(const std::string& name, const std::string& kind = "Asset") {
  return GraphNode{name, kind, {}};
}

TEST(ConnectedComponents, GroupsDoNotDependOnTheOrderOfNodesAndEdges) {
  // {b, c} and {a, d}, the edges pointing each way once.
  std::vector<GraphNode> nodes = {node("a"), node("b"), node("c"), node("d")};
  std::vector<GraphEdge> edges = {{"c", "b"}, {"a", "d"}};
  const std::vector<Group> expected = {{"a", "d"}, {"b", "c"}};
  // next_permutation stops when it wraps round to sorted order, so all 24 orders are visited only
  // from a sorted start. With both edge orders that makes 48 graphs.
  std::sort(nodes.begin(), nodes.end(),
            [](const auto& x, const auto& y) { return x.name < y.name; });
  do {
    for (int flip = 0; flip < 2; ++flip) {
      SCOPED_TRACE(nodes.front().name + nodes.back().name + std::to_string(flip));
      DependencyGraph graph{nodes, edges};
      if (flip) std::reverse(graph.edges.begin(), graph.edges.end());
      EXPECT_EQ(connected_components(graph), expected);
    }
  } while (std::next_permutation(nodes.begin(), nodes.end(),
                                 [](const auto& x, const auto& y) { return x.name < y.name; }));
}

TEST(ConnectedComponents, JoinsThroughAnyNodeButGroupsOnlyAssets) {
  struct Row {
    const char* name;
    DependencyGraph graph;
    std::vector<Group> groups;
  };
  // A node of another kind still connects: x and y meet through hub, which is itself left out. A
  // name with no node does not, so x and y stay apart around ghost.
  const Row rows[] = {
      {"long_chain_joined_from_both_ends",
       {{node("e"), node("d"), node("c"), node("b"), node("a")},
        {{"a", "b"}, {"d", "e"}, {"c", "d"}, {"b", "c"}}},
       {{"a", "b", "c", "d", "e"}}},
      {"other_kind_joins_but_is_left_out",
       {{node("x"), node("hub", "Source"), node("y"), node("z")}, {{"hub", "x"}, {"y", "hub"}}},
       {{"x", "y"}, {"z"}}},
      {"edge_to_unknown_name_ignored",
       {{node("x"), node("y")}, {{"x", "ghost"}, {"ghost", "y"}}},
       {{"x"}, {"y"}}},
      {"self_edge_and_repeated_edge",
       {{node("p"), node("q")}, {{"p", "p"}, {"p", "q"}, {"p", "q"}}},
       {{"p", "q"}}},
      {"prefix_sorts_first", {{node("ab"), node("a")}, {{"ab", "a"}}}, {{"a", "ab"}}},
      {"empty", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(connected_components(row.graph), row.groups);
  }
}

}  // namespace
}  // namespace vesk::runtime::serve::graph
