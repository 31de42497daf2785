#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vesk::platform::yaml {

// A position in the text, 1-based, counting characters (not bytes) within the line.
struct Mark {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const Mark&, const Mark&) = default;
};

// Index of a node inside its Document.
using NodeId = std::uint32_t;

enum class NodeKind : std::uint8_t { scalar, sequence, mapping };

enum class ScalarStyle : std::uint8_t { plain, single_quoted, double_quoted, literal, folded };

// What a scalar stands for. A plain scalar resolves by the YAML 1.2 core schema (or by an explicit
// core tag); quoted and block scalars are strings. JSON values map onto the same types.
enum class ScalarType : std::uint8_t { null, boolean, integer, floating, string };

struct Node {
  NodeKind kind = NodeKind::scalar;
  ScalarStyle style = ScalarStyle::plain;
  ScalarType type = ScalarType::null;
  std::uint16_t height = 1;  // levels from this node down to its deepest leaf, aliases followed
  Mark start;                // where the node begins (a quoted scalar: its opening quote)
  Mark end;                  // collections: where they end; scalars: where they end
  std::string text;          // scalars: the value as written, after unquoting and folding
  std::string tag;           // the explicit tag as written in full form, or empty
  std::uint32_t first = 0;   // collections: first slot of their children in Document::children
  std::uint32_t count = 0;   // sequences: items; mappings: entries
  std::uint64_t weight = 1;  // nodes in the subtree with every alias expanded, saturating
};

// One document read from YAML or JSON text: an arena of nodes. An alias is the very node its
// anchor names, so several parents may share one child; the tree is never copied. A mapping
// keeps every entry in the order written, duplicates included.
class Document {
 public:
  // A document with no root: the empty stream.
  Document() = default;

  bool has_root() const { return has_root_; }
  NodeId root() const { return root_; }
  const Node& node(NodeId id) const { return nodes_[id]; }

  // Items of a sequence; for a mapping key, value, key, value...
  std::span<const NodeId> children(const Node& node) const {
    const std::size_t slots = node.kind == NodeKind::mapping ? 2 * node.count : node.count;
    return {children_.data() + node.first, slots};
  }

  // JSON documents show positions in record messages and accept records written as arrays.
  bool from_json() const { return from_json_; }

 private:
  friend class TreeBuilder;
  std::vector<Node> nodes_;
  std::vector<NodeId> children_;
  NodeId root_ = 0;
  bool has_root_ = false;
  bool from_json_ = false;
};

}  // namespace vesk::platform::yaml
