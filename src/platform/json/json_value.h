#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/json/json_error.h"
#include "platform/yaml/document.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"

namespace vesk::platform::json {

// JSON text as a generic value, with the messages of parse_document ("invalid literal at line 1
// column 2"; nothing of the text quoted) and its nesting limit. An object member given twice keeps
// its last value; the members of an object are kept sorted by key.
std::expected<nlohmann::json, Error> parse_value(std::string_view text);

// One node of a document as a generic value, for a record member that holds any JSON value.
// Integers become signed or unsigned 64-bit numbers (a non-negative one unsigned, as nlohmann reads
// them), other numbers doubles. Of a key given twice the last value stays. A YAML node reads the
// same way; there a key that is not text fails with the reader's "expected a string" message.
yaml::Read<nlohmann::json> to_value(const yaml::Value& value);

// A generic value as a document of the typed reader, so that a record is read from a value that
// was parsed before: an object holds each key once, as the value does. A value knows no positions,
// so record messages from such a document carry none ("missing field `f`"); otherwise they are
// those of JSON text, and a record may be written as an array of its members' values. Fails only
// past the nesting limit of the document tree.
std::expected<yaml::Document, Error> to_document(const nlohmann::json& value);

// Reads one record from a generic value with a reader of the typed-reader kind
// (const yaml::Value& -> yaml::Read<T>), in strict mode.
template <class F>
auto read_value(const nlohmann::json& value, F&& reader)
    -> std::expected<typename std::invoke_result_t<F&, const yaml::Value&>::value_type, Error> {
  auto document = to_document(value);
  if (!document) return std::unexpected(std::move(document.error()));
  auto record = reader(yaml::Value::root(*document, yaml::Mode::strict));
  if (!record) return std::unexpected(Error{Error::Read{std::move(record.error())}});
  return std::move(*record);
}

}  // namespace vesk::platform::json
