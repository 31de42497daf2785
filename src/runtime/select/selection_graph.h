#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::runtime::select {

// A node's labels, keys in ascending byte order.
using Labels = std::map<std::string, std::string>;

// What selection reads of one node of a dependency graph.
struct SelectionNode {
  std::string_view name;
  const Labels* labels = nullptr;  // never null
};

// One upstream reference: `from` feeds `to`.
struct SelectionEdge {
  std::string_view from;
  std::string_view to;
};

// What selection reads of a dependency graph (compile::graph::selection_graph makes one of the
// graph of "graph.json"): its nodes and edges, each in the graph's order. Borrowed: the names and
// labels point into the graph, which must outlive this view and everything selected through it.
struct SelectionGraph {
  std::vector<SelectionNode> nodes;
  std::vector<SelectionEdge> edges;
};

}  // namespace vesk::runtime::select
