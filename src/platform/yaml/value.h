#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/yaml/document.h"
#include "platform/yaml/error.h"

namespace vesk::platform::yaml {

// How a document's values are read.
// - strict: a text field takes only a string (a quoted or block scalar, or a plain one that the
// core
//   schema leaves a string); null where a record, list, map or boolean is expected is an error.
// - lenient: a text field takes any scalar as the text written ("2024", "1.50", "~", "" for an
// empty
//   value); an empty value (nothing after the key's colon, or an empty document) where a record,
//   list or map is expected reads as an empty one, while "~" or "null" there is an error.
// Both read null ("", "~", "null", "Null", "NULL" written plain) in an optional field as absent.
enum class Mode : std::uint8_t { strict, lenient };

// A borrowed view of one node of a Document with the mode it is read in. The Document must outlive
// every Value taken from it. Cheap to copy.
class Value {
 public:
  // The root of a document; a document without one (the empty stream) gives the absent value.
  static Value root(const Document& document, Mode mode);
  Value(const Document& document, NodeId id, Mode mode);

  Mode mode() const { return mode_; }
  Value with_mode(Mode mode) const;
  const Document& document() const { return *document_; }

  bool is_absent() const { return absent_; }
  bool is_scalar() const { return !absent_ && node().kind == NodeKind::scalar; }
  bool is_sequence() const { return !absent_ && node().kind == NodeKind::sequence; }
  bool is_mapping() const { return !absent_ && node().kind == NodeKind::mapping; }
  // A scalar that stands for null.
  bool is_null() const { return is_scalar() && node().type == ScalarType::null; }
  // Nothing written: the absent root or a plain empty scalar (not '' or "").
  bool is_empty() const;

  const Node& node() const { return document_->node(id_); }
  // Scalars: the text as written (after unquoting).
  std::string_view text() const { return node().text; }
  ScalarType type() const { return node().type; }
  Mark mark() const { return absent_ ? Mark{} : node().start; }
  Mark end_mark() const { return absent_ ? Mark{} : node().end; }

  // Sequences: the items, after those that a positional tag took.
  std::size_t size() const;
  Value item(std::size_t index) const;
  // Mappings: the entries in the order written, duplicates included.
  std::size_t entry_count() const { return node().count; }
  Value key(std::size_t index) const;
  Value value(std::size_t index) const;

  // A key whose entries a record reader leaves out: the tag of a tagged enum, already taken.
  std::string_view skipped_key() const { return skipped_key_; }
  Value skipping(std::string_view key) const;
  Value from_item(std::size_t offset) const;
  // Whether this scalar, used as a key, is the text `name`: strict takes only string keys,
  // lenient any scalar's text.
  bool key_is(std::string_view name) const;

  // How record messages describe this value: "Option value" (the absent root), "unit value",
  // "boolean `true`", "integer `42`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
  std::string describe() const;

  // Errors positioned at this value.
  Error invalid_type(std::string_view expected) const;
  Error invalid_value(std::string_view expected) const;
  Error custom(std::string message) const;
  Error error(decltype(Error::variant) variant) const;
  Error error_at_end(decltype(Error::variant) variant) const;

 private:
  Value(const Document& document, Mode mode);  // absent

  const Document* document_;
  NodeId id_ = 0;
  Mode mode_;
  bool absent_ = false;
  std::uint32_t offset_ = 0;
  std::string_view skipped_key_;
};

}  // namespace vesk::platform::yaml
