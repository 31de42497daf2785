/*
 * Checks that a list of edges becomes two lookups, from each source to its targets and back.
 */
#include "runtime/serve/graph/edge_maps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::runtime::serve::graph {
namespace {

TEST(BuildEdgeMaps, KeepsEdgeOrderAndRepeats) {
  const std::vector<compile::graph::GraphEdge> edges = {
      {"raw", "stg"}, {"raw", "audit"}, {"stg", "mart"}, {"raw", "stg"}, {"dim", "mart"}};
  const EdgeMaps maps = build_edge_maps(edges);
  EXPECT_EQ(maps.downstream,
            (EdgeMap{{"raw", {"stg", "audit", "stg"}}, {"stg", {"mart"}}, {"dim", {"mart"}}}));
  // mart lists stg before dim because its edges come in that order; names are not sorted.
  EXPECT_EQ(maps.upstream,
            (EdgeMap{{"stg", {"raw", "raw"}}, {"audit", {"raw"}}, {"mart", {"stg", "dim"}}}));
}

}  // namespace
}  // namespace vesk::runtime::serve::graph
