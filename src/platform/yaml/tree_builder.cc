/*
 * Turns a stream of node events into a flat document in which nodes sit in one array and refer to
 * their children by position. Finished children wait in pending_ until their collection ends, when
 * they move as one block into the document's child list. Events must nest properly, each end
 * matching the innermost open collection. An alias adds the id of the existing node rather than a
 * copy, so the height and weight recorded on each collection are what bound the expanded size.
 */
#include "platform/yaml/tree_builder.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vesk::platform::yaml {
namespace {

// Stops at the maximum instead of wrapping, so a huge alias total cannot come round to a small
// number and pass the budget.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

Error at(Error error, Mark mark) {
  error.mark = mark;
  error.show_mark = true;
  return error;
}

}  // namespace

TreeBuilder::TreeBuilder(const Limits& limits, bool from_json) : limits_(limits) {
  document_.from_json_ = from_json;
}

std::expected<void, Error> TreeBuilder::begin_collection(NodeKind kind, Mark start,
                                                         std::string anchor, std::string tag) {
  if (open_.size() + 1 > limits_.max_depth) {
    return std::unexpected(at(Error{Error::TooDeep{limits_.max_depth}}, start));
  }
  const auto id = static_cast<NodeId>(document_.nodes_.size());
  Node& node = document_.nodes_.emplace_back();
  node.kind = kind;
  node.start = start;
  node.tag = std::move(tag);
  // The serial is taken at the start of the collection, so anchors defined inside it get higher
  // ones; alias() depends on that order.
  open_.push_back(Open{id, pending_.size(), std::move(anchor), ++serial_});
  return {};
}

std::expected<void, Error> TreeBuilder::end_collection(Mark end) {
  Open frame = std::move(open_.back());
  open_.pop_back();
  Node& node = document_.nodes_[frame.id];
  node.end = end;
  // Inner collections end first and have already placed their children, so this collection's block
  // is contiguous from here.
  node.first = static_cast<std::uint32_t>(document_.children_.size());
  const std::size_t slots = pending_.size() - frame.pending_start;
  node.count = static_cast<std::uint32_t>(node.kind == NodeKind::mapping ? slots / 2 : slots);
  // Height counts levels of collections, 0 for a scalar and 1 for an empty list. Weight counts the
  // node and everything below it with aliases expanded.
  std::uint16_t height = 0;
  std::uint64_t weight = 1;
  for (std::size_t i = frame.pending_start; i < pending_.size(); ++i) {
    const Node& child = document_.nodes_[pending_[i]];
    height = std::max(height, child.height);
    weight = saturating_add(weight, child.weight);
  }
  node.height = static_cast<std::uint16_t>(height + 1);
  node.weight = weight;
  document_.children_.insert(document_.children_.end(),
                             pending_.begin() + static_cast<std::ptrdiff_t>(frame.pending_start),
                             pending_.end());
  // Must precede add_child, which puts this collection's own id into its parent's part of
  // pending_.
  pending_.resize(frame.pending_start);
  if (!frame.anchor.empty()) {
    anchors_.insert_or_assign(std::move(frame.anchor), Anchor{frame.id, frame.serial});
  }
  return add_child(frame.id);
}

std::expected<void, Error> TreeBuilder::scalar(std::string text, ScalarStyle style, ScalarType type,
                                               Mark start, Mark end, std::string anchor,
                                               std::string tag) {
  const auto id = static_cast<NodeId>(document_.nodes_.size());
  Node& node = document_.nodes_.emplace_back();
  node.kind = NodeKind::scalar;
  node.style = style;
  node.type = type;
  node.height = 0;
  node.start = start;
  node.end = end;
  node.text = std::move(text);
  node.tag = std::move(tag);
  if (!anchor.empty()) anchors_.insert_or_assign(std::move(anchor), Anchor{id, ++serial_});
  return add_child(id);
}

std::expected<void, Error> TreeBuilder::alias(std::string_view anchor, Mark mark) {
  // The alias names the latest definition of its anchor: a collection still open is a cycle.
  auto found = anchors_.find(std::string(anchor));
  // Only the innermost open collection with this name matters. In "&a [&a 1, *a]" the scalar has
  // the higher serial and is used; in "&a [*a]" an older or absent definition means the alias
  // points at its own container.
  for (auto frame = open_.rbegin(); frame != open_.rend(); ++frame) {
    if (frame->anchor == anchor) {
      if (found == anchors_.end() || found->second.serial < frame->serial) {
        return std::unexpected(at(Error{Error::RecursiveAlias{std::string(anchor)}}, mark));
      }
      break;
    }
  }
  if (found == anchors_.end()) {
    return std::unexpected(at(Error{Error::UnknownAnchor{std::string(anchor)}}, mark));
  }
  const NodeId target_id = found->second.id;
  const Node& target = document_.nodes_[target_id];
  // The target's levels are added to those open here: inside 2 collections, a target of height 3
  // reaches depth 5.
  if (open_.size() + target.height > limits_.max_depth) {
    return std::unexpected(at(Error{Error::TooDeep{limits_.max_depth}}, mark));
  }
  // Each use pays the full expanded weight. If a list of ten scalars weighs 11, ten aliases to it
  // cost 110 and their list weighs 111, so ten aliases to that list cost 1110 more.
  alias_nodes_ = saturating_add(alias_nodes_, target.weight);
  if (alias_nodes_ > limits_.max_alias_nodes) {
    return std::unexpected(at(Error{Error::AliasBudget{limits_.max_alias_nodes}}, mark));
  }
  return add_child(target_id);
}

std::expected<void, Error> TreeBuilder::add_child(NodeId id) {
  // With nothing open the node is the root, and complete() becomes true.
  if (open_.empty()) {
    document_.root_ = id;
    document_.has_root_ = true;
  } else {
    pending_.push_back(id);
  }
  return {};
}

void TreeBuilder::reserve(std::size_t nodes) {
  document_.nodes_.reserve(nodes);
  document_.children_.reserve(nodes);
}

}  // namespace vesk::platform::yaml
