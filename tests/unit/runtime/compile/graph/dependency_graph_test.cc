/*
 * Checks how build_graph turns assets with their upstream names into nodes and edges. Each test
 * describes assets, builds the graph and compares it as one line of text made by show, or as a
 * whole graph. Upstreams become edges that run from the upstream to the asset, and the result does
 * not depend on the order of the input.
 */
#include "runtime/compile/graph/dependency_graph.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vesk::runtime::compile::graph {
namespace {

// Owns the strings and labels that the GraphAsset entries made in build are filled from.
struct Asset {
  std::string name;
  Labels labels;
  std::vector<std::string> upstreams;
};

DependencyGraph build(const std::vector<Asset>& assets) {
  std::vector<GraphAsset> input;
  // The labels go in as a pointer into assets, so assets has to stay alive until build_graph
  // returns.
  for (const Asset& asset : assets) input.push_back({asset.name, &asset.labels, asset.upstreams});
  return build_graph(input);
}

std::string show(const DependencyGraph& graph) {
  std::vector<std::string> nodes;
  for (const GraphNode& node : graph.nodes) {
    std::vector<std::string> labels;
    for (const auto& [key, value] : node.labels) labels.push_back(key + "=" + value);
    // The doubled braces print literal ones, giving for example "a:Asset{team=data,tier=gold}"; an
    // empty graph comes out as " | ".
    nodes.push_back(fmt::format("{}:{}{{{}}}", node.name, node.kind, fmt::join(labels, ",")));
  }
  std::vector<std::string> edges;
  for (const GraphEdge& edge : graph.edges) edges.push_back(edge.from + ">" + edge.to);
  return fmt::format("{} | {}", fmt::join(nodes, " "), fmt::join(edges, " "));
}

TEST(BuildGraph, SortsNodesAndEdgesByBytes) {
  struct Row {
    const char* name;
    std::vector<Asset> assets;
    const char* graph;
  };
  // Bytes decide the order: 'B' (0x42) precedes 'a' (0x61), '-' (0x2d) puts "a-b" before "ab", and
  // 0xc3 follows 'z' only if bytes compare as unsigned. Repeated upstreams stay as repeated edges,
  // and an upstream without an asset gives an edge but no node.
  const Row rows[] = {
      {"no_assets", {}, " | "},
      {"byte_order_of_names",
       {{"ab", {}, {}}, {"a-b", {}, {}}, {"B", {}, {}}, {"a", {}, {}}},
       "B:Asset{} a:Asset{} a-b:Asset{} ab:Asset{} | "},
      {"labels_copied",
       {{"a", {{"tier", "gold"}, {"team", "data"}}, {}}},
       "a:Asset{team=data,tier=gold} | "},
      {"edges_by_from_then_to",
       {{"z", {}, {"b", "a"}}, {"y", {}, {"b"}}, {"a", {}, {}}, {"b", {}, {}}},
       "a:Asset{} b:Asset{} y:Asset{} z:Asset{} | a>z b>y b>z"},
      {"upstream_listed_twice",
       {{"b", {}, {"a", "a"}}, {"a", {}, {}}},
       "a:Asset{} b:Asset{} | a>b a>b"},
      {"self_reference", {{"a", {}, {"a"}}}, "a:Asset{} | a>a"},
      {"upstream_without_asset", {{"b", {}, {"gone"}}}, "b:Asset{} | gone>b"},
      {"non_ascii_after_ascii",
       {{"\xc3\xa9t\xc3\xa9", {}, {}}, {"z", {}, {}}},
       "z:Asset{} \xc3\xa9t\xc3\xa9:Asset{} | "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(show(build(row.assets)), row.graph);
  }
}

TEST(BuildGraph, SameGraphWhateverTheInputOrder) {
  std::vector<Asset> assets = {
      {"orders", {{"team", "data"}}, {"raw_orders", "customers"}},
      {"customers", {}, {"raw_customers"}},
      {"raw_orders", {}, {}},
      {"raw_customers", {}, {}},
      {"revenue", {}, {"orders", "customers"}},
  };
  const DependencyGraph forward = build(assets);
  std::ranges::reverse(assets);
  // Equality of the graphs covers the input order; the text below also pins which graph it is.
  EXPECT_EQ(build(assets), forward);
  EXPECT_EQ(show(forward),
            "customers:Asset{} orders:Asset{team=data} raw_customers:Asset{} raw_orders:Asset{} "
            "revenue:Asset{} | customers>orders customers>revenue orders>revenue "
            "raw_customers>customers raw_orders>orders");
}

TEST(BuildGraph, AssetWithoutLabelPointer) {
  const std::vector<std::string> upstreams = {"a"};
  // A null label pointer stands for no labels. The pointer and the count of one below make a
  // one-element input without a vector.
  const GraphAsset asset{"b", nullptr, upstreams};
  EXPECT_EQ(show(build_graph({&asset, 1})), "b:Asset{} | a>b");
}

}  // namespace
}  // namespace vesk::runtime::compile::graph
