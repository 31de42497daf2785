/*
 * A `Value` is a small view: a document pointer, a node id and a few reading settings, which the
 * methods here interpret. `root` picks between a view of the root node and the absent value.
 * `with_mode`, `skipping` and `from_item` return adjusted copies, so the view they are called on
 * stays as it was. The error makers combine `describe` with the node's marks.
 */
#include "platform/yaml/value.h"

#include <utility>

#include "platform/yaml/scalar.h"

namespace vesk::platform::yaml {

Value Value::root(const Document& document, Mode mode) {
  if (!document.has_root()) return Value(document, mode);
  return Value(document, document.root(), mode);
}

Value::Value(const Document& document, NodeId id, Mode mode)
    : document_(&document), id_(id), mode_(mode) {}

// `id_` stays 0 here and names no node of this value, so `absent_` has to be tested before
// `node()` is used.
Value::Value(const Document& document, Mode mode)
    : document_(&document), mode_(mode), absent_(true) {}

Value Value::with_mode(Mode mode) const {
  Value copy = *this;
  copy.mode_ = mode;
  return copy;
}

bool Value::is_empty() const {
  if (absent_) return true;
  const Node& n = node();
  return n.kind == NodeKind::scalar && n.style == ScalarStyle::plain && n.text.empty() &&
         n.tag.empty() && !document_->from_json();
}

// An offset past the last item gives 0; the plain subtraction would wrap round to a huge unsigned
// number.
std::size_t Value::size() const {
  const Node& n = node();
  return n.count > offset_ ? n.count - offset_ : 0;
}

// `index` counts from the offset and must be below `size()`: after `from_item(1)`, `item(0)` is
// child 1.
Value Value::item(std::size_t index) const {
  return Value(*document_, document_->children(node())[offset_ + index], mode_);
}

// A mapping's children alternate key and value, so entry 3 has its key at child 6 and its value at
// child 7.
Value Value::key(std::size_t index) const {
  return Value(*document_, document_->children(node())[2 * index], mode_);
}

Value Value::value(std::size_t index) const {
  return Value(*document_, document_->children(node())[2 * index + 1], mode_);
}

// Only the view is stored, so the characters of `key` must outlive the copy. A second call
// replaces the first key.
Value Value::skipping(std::string_view key) const {
  Value copy = *this;
  copy.skipped_key_ = key;
  return copy;
}

// Offsets add up: `from_item(1).from_item(2)` starts at child 3 of the sequence.
Value Value::from_item(std::size_t offset) const {
  Value copy = *this;
  copy.offset_ = static_cast<std::uint32_t>(offset_ + offset);
  return copy;
}

bool Value::key_is(std::string_view name) const {
  if (!is_scalar()) return false;
  // A plain key 2024 is an integer, so strict refuses it for the name "2024" and lenient accepts
  // it.
  if (mode_ == Mode::strict && node().type != ScalarType::string) return false;
  return node().text == name;
}

std::string Value::describe() const {
  if (absent_) return "Option value";
  const Node& n = node();
  switch (n.kind) {
    case NodeKind::sequence:
      return "sequence";
    case NodeKind::mapping:
      return "map";
    case NodeKind::scalar:
      break;
  }
  switch (n.type) {
    case ScalarType::null:
      return "unit value";
    case ScalarType::boolean:
      return describe_boolean(n.text);
    case ScalarType::integer:
      return describe_integer(n.text);
    case ScalarType::floating:
      return describe_float(float_value(n.text));
    case ScalarType::string:
      break;
  }
  return describe_string(n.text);
}

Error Value::invalid_type(std::string_view expected) const {
  return error(Error::InvalidType{describe(), std::string(expected)});
}

Error Value::invalid_value(std::string_view expected) const {
  return error(Error::InvalidValue{describe(), std::string(expected)});
}

Error Value::custom(std::string message) const { return error(Error::Custom{std::move(message)}); }

Error Value::error(decltype(Error::variant) variant) const {
  Error e{std::move(variant)};
  e.mark = mark();
  // The position is shown only for documents read from JSON; the mark itself is set either way.
  e.show_mark = document_->from_json();
  return e;
}

Error Value::error_at_end(decltype(Error::variant) variant) const {
  Error e = error(std::move(variant));
  e.mark = end_mark();
  return e;
}

}  // namespace vesk::platform::yaml
