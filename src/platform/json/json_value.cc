/*
 * Converts between the typed reader's document tree and nlohmann's generic values, in both
 * directions. Text goes through parse_document into a tree, and to_value then walks that tree
 * recursively, leaving its leaves to scalar_value. The other way, build replays a generic value as
 * the begin, scalar and end calls that a parser would make on a TreeBuilder, and to_document hands
 * out the finished tree. The first error ends either walk and is passed up unchanged until the
 * public functions wrap it as Error::Read.
 */
#include "platform/json/json_value.h"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/json/json_reader.h"
#include "platform/yaml/document.h"
#include "platform/yaml/scalar.h"
#include "platform/yaml/tree_builder.h"

namespace vesk::platform::json {
namespace {

using yaml::ScalarType;

yaml::Read<nlohmann::json> scalar_value(const yaml::Value& value) {
  switch (value.type()) {
    case ScalarType::null:
      return nullptr;
    case ScalarType::boolean: {
      auto flag = yaml::read_bool(value);
      if (!flag) return std::unexpected(std::move(flag.error()));
      return *flag;
    }
    case ScalarType::integer: {
      const yaml::IntegerValue number = yaml::integer_value(value.text());
      // The unsigned reading has to come first: 7 fits both types and becomes unsigned, while -7
      // fails as_u64 and is stored as signed.
      if (auto unsigned_number = number.as_u64()) return *unsigned_number;
      if (auto signed_number = number.as_i64()) return *signed_number;
      // Beyond 64 bits: kept as a double, as nlohmann keeps such a number read from text.
      return yaml::float_value(value.text());
    }
    case ScalarType::floating:
      return yaml::float_value(value.text());
    case ScalarType::string:
      return std::string(value.text());
  }
  return nullptr;
}

using Built = std::expected<void, yaml::Error>;

// Adds one value and everything below it to the builder, depth first. Each begin_collection needs
// its end_collection, except after an error, when the builder is abandoned.
Built build(yaml::TreeBuilder& builder, const nlohmann::json& value) {
  using yaml::NodeKind;
  using yaml::ScalarStyle;
  const auto scalar = [&](std::string text, ScalarType type, ScalarStyle style) {
    return builder.scalar(std::move(text), style, type, {}, {}, {}, {});
  };
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      if (auto begun = builder.begin_collection(NodeKind::mapping, {}, {}, {}); !begun) {
        return begun;
      }
      for (const auto& [key, member] : value.items()) {
        // A key goes in as an ordinary string scalar just before its member's value; the builder
        // tells keys from values by this alternation alone.
        if (auto added = scalar(key, ScalarType::string, ScalarStyle::double_quoted); !added) {
          return added;
        }
        // The recursion is as deep as the value is nested, and stops as soon as begin_collection
        // refuses a level.
        if (auto added = build(builder, member); !added) return added;
      }
      return builder.end_collection({});
    }
    case nlohmann::json::value_t::array: {
      if (auto begun = builder.begin_collection(NodeKind::sequence, {}, {}, {}); !begun) {
        return begun;
      }
      for (const auto& item : value) {
        if (auto added = build(builder, item); !added) return added;
      }
      return builder.end_collection({});
    }
    case nlohmann::json::value_t::string:
      return scalar(value.get<std::string>(), ScalarType::string, ScalarStyle::double_quoted);
    case nlohmann::json::value_t::boolean:
      return scalar(value.get<bool>() ? "true" : "false", ScalarType::boolean, ScalarStyle::plain);
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      // dump gives the plain decimal digits of signed and unsigned numbers alike, so the full
      // 64-bit range survives the trip through text.
      return scalar(value.dump(), ScalarType::integer, ScalarStyle::plain);
    case nlohmann::json::value_t::number_float:
      return scalar(value.dump(), ScalarType::floating, ScalarStyle::plain);
    default:
      return scalar("null", ScalarType::null, ScalarStyle::plain);
  }
}

}  // namespace

std::expected<yaml::Document, Error> to_document(const nlohmann::json& value) {
  // Default limits, and the same second argument that parse_document gives its builder.
  yaml::TreeBuilder builder({}, true);
  if (auto built = build(builder, value); !built) {
    return std::unexpected(Error{Error::Read{std::move(built.error())}});
  }
  return builder.take();
}

yaml::Read<nlohmann::json> to_value(const yaml::Value& value) {
  // An absent node reads as null, so here the caller cannot tell a missing member from one written
  // as null.
  if (value.is_absent()) return nullptr;
  if (value.is_scalar()) return scalar_value(value);
  if (value.is_sequence()) {
    nlohmann::json array = nlohmann::json::array();
    const std::size_t size = value.size();
    for (std::size_t i = 0; i < size; ++i) {
      auto item = to_value(value.item(i));
      if (!item) return item;
      array.push_back(std::move(*item));
    }
    return array;
  }
  // Whatever is not absent, a scalar or a sequence is taken to be a mapping.
  nlohmann::json object = nlohmann::json::object();
  const std::size_t count = value.entry_count();
  for (std::size_t i = 0; i < count; ++i) {
    auto key = yaml::read_string(value.key(i));
    if (!key) return std::unexpected(std::move(key.error()));
    auto member = to_value(value.value(i));
    if (!member) return member;
    // Assigning through operator[] overwrites an earlier entry: {"a":1,"a":2} ends as {"a":2}.
    // With emplace the first value would stay.
    object[*key] = std::move(*member);
  }
  return object;
}

std::expected<nlohmann::json, Error> parse_value(std::string_view text) {
  auto document = parse_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  // The document has to live until to_value returns, since the nodes are read from it; the result
  // holds its own copies of the strings.
  auto value = to_value(yaml::Value::root(*document, yaml::Mode::strict));
  if (!value) return std::unexpected(Error{Error::Read{std::move(value.error())}});
  return std::move(*value);
}

}  // namespace vesk::platform::json
