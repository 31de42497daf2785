#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/json/fast_graph.h"
#include "platform/json/json_error.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"
#include "runtime/compile/graph/dependency_graph.h"

namespace vesk::runtime::compile::graph {

// The JSON form of the graph, members in this order:
//   {"nodes": [{"name", "kind", "labels"}...], "edges": [{"from", "to"}...]}
// "labels" is left out when the node has none; its members follow the keys' byte order.
nlohmann::ordered_json to_ordered_json(const DependencyGraph& graph);

// The text of "graph.json": pretty-printed with two-space indentation, empty arrays as [],
// non-ASCII written as its UTF-8 bytes, no final newline. Fails only on a name or label that is
// not valid UTF-8, with a message that quotes none of it.
std::expected<std::string, platform::json::Error> write_graph_json(const DependencyGraph& graph);

// Reads the text of "graph.json". "nodes" and "edges" are required, as are a node's "name" and
// "kind" and an edge's "from" and "to"; absent "labels" is an empty map. Unknown keys are skipped;
// record messages name "struct DependencyGraph", "struct GraphNode" or "struct GraphEdge" and end
// with the position (" at line {} column {}"). Text of the form compilation writes is read in one
// pass (platform::json::read_graph_fast); any other goes through the document tree.
std::expected<DependencyGraph, platform::json::Error> read_graph_json(const std::string& text);

// The graph that read_graph_fast read, as read_graph_json gives it.
DependencyGraph to_dependency_graph(const platform::json::FastGraph& graph);

// The view of a graph that read_graph_fast read, for selection; it points into `graph`.
select::SelectionGraph selection_graph(const platform::json::FastGraph& graph);

// The record readers behind read_graph_json, for documents already parsed.
platform::yaml::Read<GraphNode> read_graph_node(const platform::yaml::Value& value);
platform::yaml::Read<GraphEdge> read_graph_edge(const platform::yaml::Value& value);
platform::yaml::Read<DependencyGraph> read_dependency_graph(const platform::yaml::Value& value);

}  // namespace vesk::runtime::compile::graph
