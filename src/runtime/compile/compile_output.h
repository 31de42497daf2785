#pragma once

#include <vector>

#include "runtime/compile/graph/dependency_graph.h"
#include "runtime/compile/resolved_asset.h"

namespace vesk::runtime::compile {

// The result of resolution and of a whole compilation: every resolved asset and the graph of
// their upstream references, as written to the target directory.
struct CompileOutput {
  // One per asset name, in the order in which each name first occurs in the assembled resources;
  // after compilation, with the dbt Cloud job ids filled in where the mapping has them.
  std::vector<ResolvedAsset> assets;
  graph::DependencyGraph graph;
};

}  // namespace vesk::runtime::compile
