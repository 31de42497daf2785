/*
 * Builds small graphs by hand, passes them to collect_cycle_errors and compares the combined error
 * text. An asset is reported when it lies on a cycle or depends on one, directly or through
 * others; an asset that merely feeds a cycle is not. The graphs are put together without
 * build_graph, so a row can hold edges in an unsorted order.
 */
#include "runtime/compile/graph/cycle_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::runtime::compile::graph {
namespace {

TEST(CollectCycleErrors, ReportsAssetsOnAndBelowCycles) {
  struct Row {
    const char* name;
    std::vector<std::string> nodes;
    std::vector<GraphEdge> edges;
    const char* errors;  // the errors combined as the caller shows them
  };
  // In "self_reference", a feeds itself and c, so a and c are reported, while z and b form a
  // separate healthy chain. A repeated edge must not leave its target looking blocked, and an
  // upstream with no node, such as "gone", counts as no obstacle.
  const Row rows[] = {
      {"no_assets", {}, {}, ""},
      {"chain", {"a", "b", "c"}, {{"a", "b"}, {"b", "c"}}, ""},
      {"upstream_listed_twice", {"a", "b"}, {{"a", "b"}, {"a", "b"}}, ""},
      {"two_asset_cycle",
       {"a", "b"},
       {{"a", "b"}, {"b", "a"}},
       "dependency cycle detected involving 'a'\n"
       "dependency cycle detected involving 'b'"},
      {"dependent_of_a_cycle",
       {"a", "b", "c"},
       {{"a", "b"}, {"b", "a"}, {"b", "c"}},
       "dependency cycle detected involving 'a'\n"
       "dependency cycle detected involving 'b'\n"
       "dependency cycle detected involving 'c'"},
      {"upstream_of_a_cycle_is_fine",
       {"a", "b", "c"},
       {{"a", "b"}, {"b", "a"}, {"c", "a"}},
       "dependency cycle detected involving 'a'\n"
       "dependency cycle detected involving 'b'"},
      {"self_reference",
       {"a", "b", "c", "z"},
       {{"a", "a"}, {"a", "c"}, {"z", "b"}},
       "dependency cycle detected involving 'a'\n"
       "dependency cycle detected involving 'c'"},
      {"sorted_by_name_not_by_edges",
       {"B", "a", "b"},
       {{"b", "a"}, {"a", "B"}, {"B", "b"}},
       "dependency cycle detected involving 'B'\n"
       "dependency cycle detected involving 'a'\n"
       "dependency cycle detected involving 'b'"},
      {"upstream_without_node", {"b", "c"}, {{"gone", "b"}, {"b", "c"}}, ""},
      {"upstream_without_node_beside_cycle",
       {"b", "c"},
       {{"gone", "b"}, {"b", "c"}, {"c", "b"}},
       "dependency cycle detected involving 'b'\n"
       "dependency cycle detected involving 'c'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DependencyGraph graph;
    // Nodes go in as the row lists them, which is byte order throughout the table.
    for (const std::string& name : row.nodes) graph.nodes.push_back({name, "Asset", {}});
    graph.edges = row.edges;
    std::vector<CompileError> errors = collect_cycle_errors(graph);
    // The variant is checked here, before combine takes the errors by move.
    for (const CompileError& error : errors) {
      EXPECT_TRUE(std::holds_alternative<CompileError::Cycle>(error.variant));
    }
    // An empty list is shown as "" without calling combine; otherwise the messages are expected
    // one to a line.
    EXPECT_EQ(errors.empty() ? "" : CompileError::combine(std::move(errors)).to_string(),
              row.errors);
  }
}

}  // namespace
}  // namespace vesk::runtime::compile::graph
