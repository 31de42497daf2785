/*
 * Converts the dependency graph to and from its JSON text. Writing builds an ordered document and
 * pretty-prints it. Reading tries the single-pass reader first and falls back to record readers
 * that work on a parsed tree, where the graph reader hands list elements to the node and edge
 * readers. A graph from the fast reader can be copied into an owning DependencyGraph or viewed in
 * place for selection, and the view needs that fast graph to stay alive.
 */
#include "runtime/compile/graph/graph_json.h"

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

namespace vesk::runtime::compile::graph {

namespace yaml = platform::yaml;

// ordered_json keeps members in the order they are first assigned, so the order of the assignments
// here fixes the order in the written text.
nlohmann::ordered_json to_ordered_json(const DependencyGraph& graph) {
  nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
  for (const GraphNode& node : graph.nodes) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["name"] = node.name;
    object["kind"] = node.kind;
    if (!node.labels.empty()) {
      nlohmann::ordered_json labels = nlohmann::ordered_json::object();
      for (const auto& [key, value] : node.labels) labels[key] = value;
      object["labels"] = std::move(labels);
    }
    nodes.push_back(std::move(object));
  }
  nlohmann::ordered_json edges = nlohmann::ordered_json::array();
  for (const GraphEdge& edge : graph.edges) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["from"] = edge.from;
    object["to"] = edge.to;
    edges.push_back(std::move(object));
  }
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["nodes"] = std::move(nodes);
  object["edges"] = std::move(edges);
  return object;
}

std::expected<std::string, platform::json::Error> write_graph_json(const DependencyGraph& graph) {
  return platform::json::write_pretty(to_ordered_json(graph));
}

yaml::Read<GraphNode> read_graph_node(const yaml::Value& value) {
  GraphNode node;
  // Each field is read straight into the local node. On failure the partly filled node is dropped
  // and the error alone is returned.
  auto status =
      yaml::read_record(value, "struct GraphNode",
                        {
                            yaml::required("name", node.name, yaml::read_string),
                            yaml::required("kind", node.kind, yaml::read_string),
                            yaml::defaulted("labels", node.labels, yaml::read_string_map<Labels>),
                        });
  if (!status) return std::unexpected(std::move(status.error()));
  return node;
}

yaml::Read<GraphEdge> read_graph_edge(const yaml::Value& value) {
  GraphEdge edge;
  auto status = yaml::read_record(value, "struct GraphEdge",
                                  {
                                      yaml::required("from", edge.from, yaml::read_string),
                                      yaml::required("to", edge.to, yaml::read_string),
                                  });
  if (!status) return std::unexpected(std::move(status.error()));
  return edge;
}

yaml::Read<DependencyGraph> read_dependency_graph(const yaml::Value& value) {
  DependencyGraph graph;
  // These wrappers bind the element reader, giving read_list the one-argument form in which
  // read_string is also passed as a field reader.
  auto read_nodes = [](const yaml::Value& list) { return yaml::read_list(list, read_graph_node); };
  auto read_edges = [](const yaml::Value& list) { return yaml::read_list(list, read_graph_edge); };
  auto status = yaml::read_record(value, "struct DependencyGraph",
                                  {
                                      yaml::required("nodes", graph.nodes, read_nodes),
                                      yaml::required("edges", graph.edges, read_edges),
                                  });
  if (!status) return std::unexpected(std::move(status.error()));
  return graph;
}

std::expected<DependencyGraph, platform::json::Error> read_graph_json(const std::string& text) {
  // An empty result means only that the fast reader did not take the text, not that the text is
  // wrong. The general reader then starts again from the beginning and decides between a graph and
  // an error.
  if (auto graph = platform::json::read_graph_fast(text)) return to_dependency_graph(*graph);
  return platform::json::read_text(text, read_dependency_graph);
}

DependencyGraph to_dependency_graph(const platform::json::FastGraph& graph) {
  DependencyGraph result;
  result.nodes.reserve(graph.nodes.size());
  for (const platform::json::FastGraphNode& node : graph.nodes) {
    Labels labels;
    // The labels of all nodes lie in one shared list, and each node holds a half-open range of it:
    // begin 2 and end 5 give entries 2, 3 and 4, while equal ends give an empty map.
    for (std::uint32_t i = node.labels_begin; i < node.labels_end; ++i) {
      labels.emplace(graph.labels[i].first, graph.labels[i].second);
    }
    result.nodes.push_back({std::string(node.name), std::string(node.kind), std::move(labels)});
  }
  result.edges.reserve(graph.edges.size());
  for (const auto& [from, to] : graph.edges) {
    result.edges.push_back({std::string(from), std::string(to)});
  }
  return result;
}

select::SelectionGraph selection_graph(const platform::json::FastGraph& graph) {
  // Edges and labels are the reader's own pairs; only the nodes are made anew.
  static_assert(std::is_same_v<platform::json::TextPair, select::SelectionEdge>);
  // With identical pair types the view can point at the reader's lists directly, so its own label
  // and edge storage stays empty. A differing type would require converted copies that the view
  // keeps alive.
  static_assert(std::is_same_v<platform::json::TextPair, select::LabelView>);
  select::SelectionGraph view;
  const std::span<const select::LabelView> labels(graph.labels);
  view.nodes.reserve(graph.nodes.size());
  for (const platform::json::FastGraphNode& node : graph.nodes) {
    // subspan takes an offset and a length, hence the subtraction: begin 4 and end 6 give two
    // labels starting at index 4.
    view.nodes.push_back(
        {node.name, labels.subspan(node.labels_begin, node.labels_end - node.labels_begin)});
  }
  view.edges = graph.edges;
  return view;
}

}  // namespace vesk::runtime::compile::graph
