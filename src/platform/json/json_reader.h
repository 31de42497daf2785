#pragma once

#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/json/json_error.h"
#include "platform/yaml/document.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/tree_builder.h"
#include "platform/yaml/value.h"

namespace vesk::platform::json {

// Reads JSON text into the same document tree that YAML builds, so that records are read with the
// typed reader of platform/yaml: strings are string scalars, null a null scalar, numbers integer
// or floating scalars. Unlike a parsed nlohmann value, every member of an object is kept in order,
// so a record read from text sees a member given twice ("duplicate field `{}`"). Record messages
// from such a document end with " at line {} column {}", and a record may be written as an array
// of its members' values in declaration order. Nesting and size limits are those of the YAML tree.
std::expected<yaml::Document, Error> parse_document(std::string_view text,
                                                    const yaml::Limits& limits = {});

// Reads one record from JSON text with a reader of the typed-reader kind
// (const yaml::Value& -> yaml::Read<T>), in strict mode.
template <class F>
auto read_text(std::string_view text, F&& reader)
    -> std::expected<typename std::invoke_result_t<F&, const yaml::Value&>::value_type, Error> {
  auto document = parse_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  auto value = reader(yaml::Value::root(*document, yaml::Mode::strict));
  if (!value) return std::unexpected(Error{Error::Read{std::move(value.error())}});
  return std::move(*value);
}

}  // namespace vesk::platform::json
