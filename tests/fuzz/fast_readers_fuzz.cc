// Feeds arbitrary bytes to the fast readers of large inputs, each checked against the exact reader
// it stands in for on the same text: what a fast reader takes, the exact reader takes too and
// reads as the same value; what it leaves, the caller reads exactly, so the public entry point
// gives the exact reader's result (its value, or its message) either way.
// - the vectorised JSON parser: the value the document tree holds;
// - the dependency graph file: the graph the record readers read from the tree;
// - the dbt manifest: the records read from the tree;
// - compiled asset files without libyaml: the tree libyaml builds, positions aside.
// The JSON readers take a text in place when its buffer has room past its end, else a padded
// copy; both ways are read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/json/fast_graph.h"
#include "platform/json/fast_value.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_value.h"
#include "platform/yaml/block_reader.h"
#include "platform/yaml/document.h"
#include "platform/yaml/parser.h"
#include "platform/yaml/value.h"
#include "runtime/compile/graph/graph_json.h"
#include "runtime/dbt/manifest/dbt_manifest.h"
#include "runtime/dbt/manifest/fast_manifest.h"

namespace {

namespace json = vesk::platform::json;
namespace yaml = vesk::platform::yaml;
namespace graph = vesk::runtime::compile::graph;
namespace manifest = vesk::runtime::dbt::manifest;
using vesk::fuzz::require;

// What a read gives, for comparing two reads: the value's own comparison decides equal values,
// this only tells a value from each error message.
template <class T>
std::string outcome(const std::expected<T, json::Error>& result) {
  return result ? std::string("value") : "error: " + result.error().to_string();
}

template <class T>
void require_same_read(const std::expected<T, json::Error>& fast,
                       const std::expected<T, json::Error>& exact, std::string_view property) {
  require(outcome(fast) == outcome(exact), property, outcome(fast) + " against " + outcome(exact));
  if (fast) require(*fast == *exact, property);
}

void check_value(const std::string& text, const std::expected<yaml::Document, json::Error>& tree,
                 const std::expected<manifest::DbtManifest, json::Error>& exact_records) {
  auto fast = json::FastDocument::parse(text);
  if (!fast) return;
  require(tree.has_value(), "the exact reader takes every text the vectorised parser takes");
  auto exact = json::to_value(yaml::Value::root(*tree, yaml::Mode::strict));
  require(exact.has_value(), "every JSON document converts to a value");
  const nlohmann::json value = json::fast_to_value(fast->root());
  require(value == *exact, "the vectorised parser reads the value the tree holds", value.dump());

  // The same text through a view: read in place exactly when the buffer's room allows.
  auto viewed = json::FastDocument::parse(std::string_view(text), text.capacity());
  require(viewed.has_value() && json::fast_to_value(viewed->root()) == value,
          "a text reads alike through a view");

  if (auto records = manifest::read_manifest_fast(fast->root())) {
    require(exact_records.has_value() && *records == *exact_records,
            "the fast manifest reads the records the tree reads", outcome(exact_records));
  }
}

// The labels of a fast graph's node, each key once: in key order, as the exact graph keeps them.
std::vector<json::TextPair> sorted_labels(const json::FastGraph& fast,
                                          const json::FastGraphNode& node) {
  std::vector<json::TextPair> labels(fast.labels.begin() + node.labels_begin,
                                     fast.labels.begin() + node.labels_end);
  std::ranges::sort(labels);
  return labels;
}

void check_graph(const std::string& text,
                 const std::expected<graph::DependencyGraph, json::Error>& exact) {
  auto fast = json::read_graph_fast(text);
  if (fast) {
    require(exact.has_value(), "the exact reader takes every graph the fast reader takes");
    require(graph::to_dependency_graph(*fast) == *exact,
            "the fast reader reads the graph the exact reader reads");
    // Selection reads the fast graph's own label lists, where a key given twice would stay.
    require(fast->nodes.size() == exact->nodes.size(), "the fast graph has the exact nodes");
    for (std::size_t i = 0; i < fast->nodes.size(); ++i) {
      const auto& labels = exact->nodes[i].labels;
      const std::vector<json::TextPair> expected(labels.begin(), labels.end());
      require(sorted_labels(*fast, fast->nodes[i]) == expected,
              "the fast graph lists each label of the exact graph once");
    }
  }
  require_same_read(graph::read_graph_json(text), exact,
                    "a graph file reads as the exact reader reads it");
}

void require_same_tree(const yaml::Document& fast, yaml::NodeId a, const yaml::Document& exact,
                       yaml::NodeId b) {
  const yaml::Node& x = fast.node(a);
  const yaml::Node& y = exact.node(b);
  require(x.kind == y.kind && x.style == y.style && x.type == y.type && x.text == y.text &&
              x.tag == y.tag && x.count == y.count && x.height == y.height && x.weight == y.weight,
          "the block reader builds each node as libyaml's reader builds it", x.text);
  if (x.kind == yaml::NodeKind::scalar) return;
  const auto xs = fast.children(x);
  const auto ys = exact.children(y);
  for (std::size_t i = 0; i < xs.size(); ++i) require_same_tree(fast, xs[i], exact, ys[i]);
}

void check_block(std::string_view bytes) {
  auto fast = yaml::read_block_document(bytes);
  if (!fast) return;
  auto exact = yaml::parse_single(bytes);
  require(exact.has_value(), "libyaml's reader takes every text the block reader takes",
          exact ? std::string() : exact.error().to_string());
  require(fast->has_root() == exact->has_root(), "both trees have a root, or neither");
  if (fast->has_root()) require_same_tree(*fast, fast->root(), *exact, exact->root());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // One buffer that leaves no room past its end (a short text aside), one that leaves the room
  // the file readers leave.
  const std::string tight(bytes);
  std::string roomy;
  roomy.reserve(size + 64);
  roomy.assign(bytes);

  const auto tree = json::parse_document(bytes);
  const auto exact_graph = json::read_text(bytes, graph::read_dependency_graph);
  const auto exact_manifest = json::read_text(bytes, manifest::read_dbt_manifest);
  for (const std::string* text : {&tight, static_cast<const std::string*>(&roomy)}) {
    check_value(*text, tree, exact_manifest);
    check_graph(*text, exact_graph);
    require_same_read(manifest::parse_manifest(*text), exact_manifest,
                      "a manifest reads as the exact reader reads it");
  }
  check_block(bytes);
  return 0;
}
