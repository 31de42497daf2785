#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::runtime::select {

// A node's labels, keys in ascending byte order.
using Labels = std::map<std::string, std::string>;

// One label of a node: its key and value.
using LabelView = std::pair<std::string_view, std::string_view>;

// What selection reads of one node of a dependency graph.
struct SelectionNode {
  std::string_view name;
  std::span<const LabelView> labels;  // each key once, in any order
};

// One upstream reference: `first` (the upstream) feeds `second` (the dependent).
using SelectionEdge = std::pair<std::string_view, std::string_view>;

// What selection reads of a dependency graph (compile::graph makes one of the graph of
// "graph.json"): its nodes and edges, each in the graph's order. Borrowed: the texts and the spans
// point into the graph read, which must outlive this view and everything selected through it, or
// into the storage the view holds itself, so a view may be moved but not copied.
struct SelectionGraph {
  std::vector<SelectionNode> nodes;
  std::span<const SelectionEdge> edges;
  std::vector<SelectionEdge> edge_storage;
  std::vector<LabelView> label_storage;

  SelectionGraph() = default;
  SelectionGraph(SelectionGraph&&) = default;
  SelectionGraph& operator=(SelectionGraph&&) = default;
  SelectionGraph(const SelectionGraph&) = delete;
  SelectionGraph& operator=(const SelectionGraph&) = delete;
};

}  // namespace vesk::runtime::select
