#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/yaml/document.h"
#include "platform/yaml/error.h"

namespace vesk::platform::yaml {

// Bounds on what one document may build, so that hostile text ends with a clear error instead of
// exhausting memory or the stack.
struct Limits {
  // Collections nested in one another, aliases followed.
  std::size_t max_depth = 128;
  // Nodes that aliases add when expanded, over the whole document: a "billion laughs" text stops
  // here, while the nodes written out in the text are bounded by the text's own size.
  std::uint64_t max_alias_nodes = 1'000'000;
  // How a tag other than the core schema's own is taken: refused ("unsupported tag"), or, when
  // this is set, as if it were not written, so the node counts by its content alone. For
  // documents read as untyped values, whose tags belong to another program.
  bool tags_by_content = false;
};

// Builds one Document from a stream of node events (the YAML parser's and the JSON reader's),
// checking nesting, aliases and the alias budget as it goes. Errors carry the event's mark.
class TreeBuilder {
 public:
  TreeBuilder(const Limits& limits, bool from_json);

  std::expected<void, Error> begin_collection(NodeKind kind, Mark start, std::string anchor,
                                              std::string tag);
  std::expected<void, Error> end_collection(Mark end);
  std::expected<void, Error> scalar(std::string text, ScalarStyle style, ScalarType type,
                                    Mark start, Mark end, std::string anchor, std::string tag);
  std::expected<void, Error> alias(std::string_view anchor, Mark mark);

  // Room for about `nodes` nodes, for a caller that knows how many the text holds at most.
  void reserve(std::size_t nodes);

  // Current nesting: collections begun and not yet ended.
  std::size_t depth() const { return open_.size(); }
  // The document, once its root node is complete.
  bool complete() const { return document_.has_root_; }
  Document take() { return std::move(document_); }

 private:
  struct Open {
    NodeId id;
    std::size_t pending_start;
    std::string anchor;
    std::uint64_t serial;  // order of the anchor's definition
  };
  struct Anchor {
    NodeId id;
    std::uint64_t serial;
  };
  std::expected<void, Error> add_child(NodeId id);

  Limits limits_;
  Document document_;
  std::vector<Open> open_;
  std::vector<NodeId> pending_;  // children of the open collections, innermost last
  std::unordered_map<std::string, Anchor> anchors_;  // completed nodes only
  std::uint64_t serial_ = 0;
  std::uint64_t alias_nodes_ = 0;
};

}  // namespace vesk::platform::yaml
