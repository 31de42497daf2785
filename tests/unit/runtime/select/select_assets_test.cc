#include "runtime/select/select_assets.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/compile/graph/dependency_graph.h"

namespace vesk::runtime::select {
namespace {

using compile::graph::DependencyGraph;
using compile::graph::GraphEdge;
using compile::graph::GraphNode;
using compile::graph::Labels;

GraphNode node(std::string name, Labels labels = {}) {
  return GraphNode{std::move(name), "Asset", std::move(labels)};
}

// Five components:
//   diamond        a -> b, a -> c, b -> d, c -> d
//   chain          w -> x -> q -> p, with p and q labelled grp=1
//   both ways      s1 -> m -> s2, n -> m, with s1 and s2 labelled pick=1
//   loose nodes    e (k=""), f (k="v=w"), "a+b", "Label:x"
//   dangling edge  ghost -> orphan, where ghost is no node
DependencyGraph fixture() {
  DependencyGraph graph;
  graph.nodes = {
      node("Label:x"),
      node("a", {{"team", "data"}}),
      node("a+b"),
      node("b", {{"team", "data"}, {"tier", "gold"}}),
      node("c", {{"tier", "silver"}}),
      node("d", {{"team", "ops"}}),
      node("e", {{"k", ""}}),
      node("f", {{"k", "v=w"}}),
      node("m"),
      node("n"),
      node("orphan"),
      node("p", {{"grp", "1"}}),
      node("q", {{"grp", "1"}}),
      node("s1", {{"pick", "1"}}),
      node("s2", {{"pick", "1"}}),
      node("w"),
      node("x"),
  };
  graph.edges = {
      {"a", "b"}, {"a", "c"}, {"b", "d"},  {"c", "d"}, {"ghost", "orphan"}, {"m", "s2"},
      {"n", "m"}, {"q", "p"}, {"s1", "m"}, {"w", "x"}, {"x", "q"},
  };
  return graph;
}

std::string select(const DependencyGraph& graph, const std::vector<std::string>& selectors,
                   const std::vector<std::string>& excludes = {}) {
  auto names = select_assets(compile::graph::selection_graph(graph), selectors, excludes);
  if (!names) return names.error().to_string();
  return fmt::format("{}", fmt::join(*names, " "));
}

TEST(SelectAssets, SelectsByNameLabelAndDepth) {
  struct Row {
    const char* name;
    std::vector<std::string> selectors;
    std::vector<std::string> excludes;
    const char* selected;
  };
  const Row rows[] = {
      {"nothing_given_is_every_node", {}, {}, "Label:x a a+b b c d e f m n orphan p q s1 s2 w x"},
      {"name", {"a"}, {}, "a"},
      {"name_is_case_sensitive", {"Label:x"}, {}, "Label:x"},
      {"plus_between_names_is_one_name", {"a+b"}, {}, "a+b"},
      {"all_upstream", {"+d"}, {}, "a b c d"},
      {"all_downstream", {"a+"}, {}, "a b c d"},
      {"leaf_has_no_downstream", {"d+"}, {}, "d"},
      {"both_directions", {"+b+"}, {}, "a b d"},
      {"one_level_up_the_diamond", {"1+d"}, {}, "b c d"},
      {"depth_zero_up", {"0+d"}, {}, "d"},
      {"depth_zero_down", {"d+0"}, {}, "d"},
      {"leading_zeros", {"001+d"}, {}, "b c d"},
      {"one_level_down", {"a+1"}, {}, "a b c"},
      {"depth_beyond_64_bits_reads_as_zero", {"99999999999999999999+d"}, {}, "d"},
      {"largest_64_bit_depth", {"18446744073709551615+d"}, {}, "a b c d"},
      {"ancestor_and_descendant_depths", {"1+b+1"}, {}, "a b d"},
      {"markers_on_a_node_without_edges", {"+e+"}, {}, "e"},
      {"dangling_edge_is_followed", {"+orphan"}, {}, "ghost orphan"},
      {"label_value", {"label:team=data"}, {}, "a b"},
      {"label_key", {"label:team"}, {}, "a b d"},
      {"label_empty_value", {"label:k="}, {}, "e"},
      {"label_value_holding_equals", {"label:k=v=w"}, {}, "f"},
      {"intersection", {"label:team=data,label:tier"}, {}, "b"},
      {"intersection_then_downstream", {"label:team=data,label:tier+"}, {}, "b d"},
      {"intersection_then_upstream", {"+label:team,label:tier"}, {}, "a b"},
      {"empty_intersection_is_no_error", {"a,b"}, {}, ""},
      {"same_part_twice", {"a,a"}, {}, "a"},
      {"union", {"b", "a"}, {}, "a b"},
      {"union_without_repeats", {"a", "a", "+b"}, {}, "a b"},
      {"exclude", {"+d"}, {"b"}, "a c d"},
      {"exclude_widened", {"a+"}, {"b+"}, "a c"},
      {"exclude_without_selectors",
       {},
       {"label:team", "+q"},
       "Label:x a+b c e f m n orphan p s1 s2"},
      {"exclude_everything", {"a"}, {"a"}, ""},
      // Each direction is walked once from every matched node, keeping shortest distances: w is
      // two edges above q, although p reaches x (and so the set) first.
      {"limited_depth_from_several_starts", {"2+label:grp=1"}, {}, "p q w x"},
      // n is two edges above s2; s1's downstream walk reaches m before s2's upstream walk starts.
      {"limited_depth_across_directions", {"2+label:pick=1+2"}, {}, "m n s1 s2"},
  };
  const DependencyGraph graph = fixture();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(select(graph, row.selectors, row.excludes), row.selected);
  }
}

TEST(SelectAssets, ReportsTheFirstFailure) {
  struct Row {
    const char* name;
    std::vector<std::string> selectors;
    std::vector<std::string> excludes;
    const char* error;
  };
  const Row rows[] = {
      {"empty", {""}, {}, "invalid selector: selector must not be empty"},
      {"lone_plus", {"+"}, {}, "invalid selector: selector pattern must not be empty"},
      {"two_plus", {"++"}, {}, "invalid selector: selector pattern must not be empty"},
      {"depth_alone", {"3+"}, {}, "invalid selector: selector pattern must not be empty"},
      {"trailing_comma", {"a,"}, {}, "invalid selector: selector must not contain empty parts"},
      {"leading_comma", {",a"}, {}, "invalid selector: selector must not contain empty parts"},
      {"double_comma", {"a,,b"}, {}, "invalid selector: selector must not contain empty parts"},
      {"empty_parts_before_resolving",
       {"zzz,,label:"},
       {},
       "invalid selector: selector must not contain empty parts"},
      {"empty_label", {"label:"}, {}, "invalid selector: label selector must not be empty"},
      {"empty_label_with_markers",
       {"2+label:+1"},
       {},
       "invalid selector: label selector must not be empty"},
      {"parts_resolve_in_order", {"zzz,label:"}, {}, "asset 'zzz' not found in graph"},
      {"unknown_name", {"zzz"}, {}, "asset 'zzz' not found in graph"},
      {"no_wildcards", {"*"}, {}, "asset '*' not found in graph"},
      {"unknown_label_value",
       {"label:team=nobody"},
       {},
       "asset 'label:team=nobody' not found in graph"},
      {"unknown_label_key", {"+label:owner+"}, {}, "asset 'label:owner' not found in graph"},
      {"later_selector", {"a", "zzz"}, {}, "asset 'zzz' not found in graph"},
      {"exclude_without_selectors", {}, {"zzz"}, "asset 'zzz' not found in graph"},
      {"selectors_before_excludes", {"yyy"}, {""}, "asset 'yyy' not found in graph"},
      {"exclude_grammar", {"a"}, {"a,"}, "invalid selector: selector must not contain empty parts"},
  };
  const DependencyGraph graph = fixture();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(select(graph, row.selectors, row.excludes), row.error);
  }
}

TEST(SelectAssets, ResultDoesNotDependOnNodeOrder) {
  // The same chain as in the fixture with its nodes listed backwards: the label part then finds q
  // before p, and a walk sharing one visited set would miss a different node.
  DependencyGraph graph = fixture();
  std::ranges::reverse(graph.nodes);
  std::ranges::reverse(graph.edges);
  EXPECT_EQ(select(graph, {"2+label:grp=1"}), "p q w x");
  EXPECT_EQ(select(graph, {"2+label:pick=1+2"}), "m n s1 s2");
}

TEST(SelectAssets, WalksALongChain) {
  // Enough names that the edge ends' table has names sharing a slot, however they hash.
  constexpr int count = 501;
  const auto name = [](int i) { return fmt::format("n{:03}", i); };
  DependencyGraph graph;
  std::vector<std::string> all;
  for (int i = 0; i < count; ++i) {
    graph.nodes.push_back(node(name(i)));
    if (i + 1 < count) graph.edges.push_back(GraphEdge{name(i), name(i + 1)});
    all.push_back(name(i));
  }
  const std::string everything = fmt::format("{}", fmt::join(all, " "));
  EXPECT_EQ(select(graph, {"+n500"}), everything);
  EXPECT_EQ(select(graph, {"n000+"}), everything);
  EXPECT_EQ(select(graph, {"3+n500"}), "n497 n498 n499 n500");
  EXPECT_EQ(select(graph, {"n250+1"}), "n250 n251");
}

TEST(SelectAssets, EmptyGraph) {
  const DependencyGraph graph;
  EXPECT_EQ(select(graph, {}), "");
  EXPECT_EQ(select(graph, {"a"}), "asset 'a' not found in graph");
}

}  // namespace
}  // namespace vesk::runtime::select
