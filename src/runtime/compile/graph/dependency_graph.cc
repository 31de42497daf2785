/*
 * Builds the sorted dependency graph from resolved assets and derives the view of it that
 * selection works on. The graph owns copies of its texts, so it outlives the assets given, whereas
 * the view borrows names and labels from the graph, which must therefore stay alive and unchanged
 * while the view is in use.
 */
#include "runtime/compile/graph/dependency_graph.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>

namespace vesk::runtime::compile::graph {

DependencyGraph build_graph(std::span<const GraphAsset> assets) {
  DependencyGraph graph;
  graph.nodes.reserve(assets.size());
  for (const GraphAsset& asset : assets) {
    graph.nodes.push_back(GraphNode{std::string(asset.name), "Asset",
                                    asset.labels != nullptr ? *asset.labels : Labels{}});
    for (const std::string& upstream : asset.upstreams) {
      graph.edges.push_back(GraphEdge{upstream, std::string(asset.name)});
    }
  }
  // std::string compares as unsigned bytes, a prefix first: the order the file promises.
  std::ranges::stable_sort(graph.nodes, std::less<>{}, &GraphNode::name);
  std::ranges::stable_sort(graph.edges, [](const GraphEdge& a, const GraphEdge& b) {
    if (a.from != b.from) return a.from < b.from;
    return a.to < b.to;
  });
  return graph;
}

select::SelectionGraph selection_graph(const DependencyGraph& graph) {
  select::SelectionGraph view;
  std::size_t labels = 0;
  for (const GraphNode& node : graph.nodes) labels += node.labels.size();
  // Reserved whole, so that the spans taken into it stay valid as it fills.
  view.label_storage.reserve(labels);
  view.nodes.reserve(graph.nodes.size());
  for (const GraphNode& node : graph.nodes) {
    const std::size_t begin = view.label_storage.size();
    for (const auto& [key, value] : node.labels) view.label_storage.emplace_back(key, value);
    // The subspan runs from this node's first label to the current end of the storage, so it must
    // be taken after the labels are appended. With 2 labels stored before and 3 of its own, it
    // covers indexes 2 to 4.
    view.nodes.push_back(
        {node.name, std::span<const select::LabelView>(view.label_storage).subspan(begin)});
  }
  view.edge_storage.reserve(graph.edges.size());
  for (const GraphEdge& edge : graph.edges) view.edge_storage.emplace_back(edge.from, edge.to);
  view.edges = view.edge_storage;
  return view;
}

}  // namespace vesk::runtime::compile::graph
