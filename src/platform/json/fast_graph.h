#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::platform::json {

// A pair of texts: a label's key and value, or an edge's two ends.
using TextPair = std::pair<std::string_view, std::string_view>;

// One node of a dependency graph file.
struct FastGraphNode {
  std::string_view name;
  std::string_view kind;
  std::uint32_t labels_begin = 0;  // its labels are FastGraph::labels[labels_begin, labels_end)
  std::uint32_t labels_end = 0;
};

// The content of a dependency graph file read in one pass. Each text is a view into the file's
// text (or into `padded_copy`) or, for a string written with escapes, into `unescaped`; the graph
// may be moved but not copied, and the file's text must outlive it. Nodes, their labels and the
// edges are in the order written.
struct FastGraph {
  std::vector<FastGraphNode> nodes;
  std::vector<TextPair> labels;
  std::vector<TextPair> edges;        // (from, to)
  std::deque<std::string> unescaped;  // a deque: its strings never move as it grows
  std::unique_ptr<char[]> padded_copy;

  FastGraph() = default;
  FastGraph(FastGraph&&) = default;
  FastGraph& operator=(FastGraph&&) = default;
  FastGraph(const FastGraph&) = delete;
  FastGraph& operator=(const FastGraph&) = delete;
};

// Reads the text of a dependency graph file of exactly the form compilation writes:
//   {"nodes": [{"name": s, "kind": s, "labels": {s: s, ...}}, ...],
//    "edges": [{"from": s, "to": s}, ...]}
// with members in any order, "labels" optional, each member once and each label key once. Text of
// any other form, JSON that is not well formed included, gives nullopt, and so does a form that
// this reader leaves to the reader of platform/json (a byte-order mark, a key written with
// escapes); the caller then reads the text with that reader, whose result (its message, as a
// rule) stands. What is read here, that reader reads alike.
//
// The text is taken in place when its capacity leaves 64 bytes past its end (platform::os's file
// readers leave them); otherwise a padded copy is read.
std::optional<FastGraph> read_graph_fast(const std::string& text);

}  // namespace vesk::platform::json
