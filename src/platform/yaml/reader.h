#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/yaml/error.h"
#include "platform/yaml/value.h"

// The typed reader: turns Values into records with the record messages users see:
//   "missing field `{}`"                  a required key absent, the first in declaration order,
//                                         reported after the whole mapping was walked
//   "duplicate field `{}`"                a known key given twice in one mapping
//   "unknown variant `{}`, expected {}"   a tag or enum text that names no variant
//   "invalid type: {}, expected {}"       a value of the wrong kind
//   "invalid value: {}, expected {}"      a number out of range, a variant index too large
// Entries are read in the order written and the first error ends the reading; keys a record does
// not know are skipped unread. A record reader is a list of fields:
//
//   Read<SyncStep> read_sync_step(const Value& value) {
//     SyncStep step;
//     auto status = read_record(value, "struct SyncStep", {
//         required("type", step.type, read_step_type),
//         required("args", step.args, read_string_list),
//         defaulted("env", step.env, read_string_map<EnvMap>),
//         optional("identity", step.identity, read_string),
//     });
//     if (!status) return std::unexpected(status.error());
//     return step;
//   }
namespace vesk::platform::yaml {

template <class T>
using Read = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// --- Scalars ---------------------------------------------------------------------------------
// Text: strict takes strings only, lenient any scalar's text ("expected a string").
Read<std::string> read_string(const Value& value);
// A boolean scalar: true/True/TRUE, false/False/FALSE written plain ("expected a boolean").
Read<bool> read_bool(const Value& value);
// Integers written plain (decimal, 0o, 0x) in range; "expected u64", "u32", "i64".
Read<std::uint64_t> read_u64(const Value& value);
Read<std::uint32_t> read_u32(const Value& value);
Read<std::int64_t> read_i64(const Value& value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": the accepted values of an unknown-variant message.
std::string expected_one_of(std::span<const std::string_view> names);

// An enum written as its variant's name; returns the position of the variant in `names`.
// Strict takes only strings (another value is "expected string or map"), lenient any scalar's text.
Read<std::size_t> read_unit_variant(const Value& value, std::span<const std::string_view> names);

// --- Lists and maps --------------------------------------------------------------------------
// Strict needs a sequence ("expected a sequence"); lenient also reads an empty value as [].
template <class F>
auto read_list(const Value& value, F&& read_item)
    -> Read<std::vector<typename std::invoke_result_t<F&, const Value&>::value_type>>;
Read<std::vector<std::string>> read_string_list(const Value& value);

// Calls fn(key, value) -> Status for each entry of a mapping, in order, duplicates included.
// A value that is not a mapping is "invalid type: ..., expected {expected}"; lenient reads an empty
// value as an empty mapping.
template <class F>
Status for_each_entry(const Value& value, std::string_view expected, F&& fn);

// A map with text keys ("expected a map"; a key that is not text: "expected a string"). A repeated
// key keeps its last value. Map is any map type with insert_or_assign.
template <class Map, class F>
Read<Map> read_map(const Value& value, F&& read_value);
template <class Map = std::map<std::string, std::string>>
Read<Map> read_string_map(const Value& value) {
  return read_map<Map>(value, read_string);
}

// --- Records ---------------------------------------------------------------------------------
enum class Presence : std::uint8_t {
  required,   // absent: "missing field `{}`"
  optional,   // absent or null: left empty
  defaulted,  // absent: left as it was; present, even null, it is read
};

struct Field {
  std::string_view key;
  Presence presence;
  std::function<Status(const Value&)> read;  // stores what it read; never sees null if optional
};

// A field read by `read` (any callable const Value& -> Read<T>) into `target`.
template <class T, class F>
Field required(std::string_view key, T& target, F read);
template <class T, class F>
Field optional(std::string_view key, std::optional<T>& target, F read);
template <class T, class F>
Field defaulted(std::string_view key, T& target, F read);
// A field with its own handling: `read` gets the value and returns a Status.
Field custom_field(std::string_view key, Presence presence,
                   std::function<Status(const Value&)> read);

// Reads a mapping as the record whose expected part is `expected` ("struct SyncStep"): a value of
// another kind is "invalid type: ..., expected struct SyncStep". Keys are matched by text; in
// strict mode a non-negative integer key is a field's position, other non-text keys are "expected
// field identifier". A sequence holding the fields in declaration order is accepted where
// `accept_sequence` is set, and always in JSON documents.
Status read_record(const Value& value, std::string_view expected,
                   std::initializer_list<Field> fields, bool accept_sequence = false);
// The same with a list of fields built at run time.
Status read_record(const Value& value, std::string_view expected, std::span<const Field> fields,
                   bool accept_sequence = false);

// --- Internally tagged enums -----------------------------------------------------------------
enum class TagForm : std::uint8_t {
  // A string names the variant; a non-negative integer is its position (too large: "invalid
  // value: integer `3`, expected variant index 0 <= i < 3"); other values are "expected variant
  // identifier".
  string_or_index,
  // Any scalar's text names the variant: `kind: 42` is "unknown variant `42`".
  any_scalar,
};

struct TaggedEnum {
  std::string_view expected;  // "internally tagged enum DesiredCondition"
  std::string_view tag;       // the tag key, such as "type"
  std::span<const std::string_view> variants;
  TagForm form = TagForm::string_or_index;
  bool accept_sequence = false;  // [tag, fields...] accepted in place of the mapping
};

struct Tagged {
  std::size_t variant;  // position in TaggedEnum::variants
  Value body;           // the same mapping without its tag entry, to read with read_record
};

// Finds the tag entry wherever it stands and takes it first: no tag is "missing field `type`", a
// second one "duplicate field `type`", before any other field is looked at.
Read<Tagged> read_tagged(const Value& value, const TaggedEnum& tagged);

// --- Templates ---------------------------------------------------------------------------------

template <class F>
auto read_list(const Value& value, F&& read_item)
    -> Read<std::vector<typename std::invoke_result_t<F&, const Value&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const Value&>::value_type;
  std::vector<T> items;
  if (value.mode() == Mode::lenient && value.is_empty()) return items;
  if (!value.is_sequence()) return std::unexpected(value.invalid_type("a sequence"));
  const std::size_t size = value.size();
  items.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    auto item = read_item(value.item(i));
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

template <class F>
Status for_each_entry(const Value& value, std::string_view expected, F&& fn) {
  if (value.mode() == Mode::lenient && value.is_empty()) return {};
  if (!value.is_mapping()) return std::unexpected(value.invalid_type(expected));
  const std::size_t count = value.entry_count();
  for (std::size_t i = 0; i < count; ++i) {
    Status status = fn(value.key(i), value.value(i));
    if (!status) return status;
  }
  return {};
}

template <class Map, class F>
Read<Map> read_map(const Value& value, F&& read_value) {
  Map map;
  Status status =
      for_each_entry(value, "a map", [&](const Value& key, const Value& item) -> Status {
        auto key_text = read_string(key);
        if (!key_text) return std::unexpected(std::move(key_text.error()));
        auto mapped = read_value(item);
        if (!mapped) return std::unexpected(std::move(mapped.error()));
        map.insert_or_assign(std::move(*key_text), std::move(*mapped));
        return {};
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return map;
}

template <class T, class F>
Field required(std::string_view key, T& target, F read) {
  return Field{key, Presence::required, [&target, read](const Value& value) -> Status {
                 auto result = read(value);
                 if (!result) return std::unexpected(std::move(result.error()));
                 target = std::move(*result);
                 return {};
               }};
}

template <class T, class F>
Field optional(std::string_view key, std::optional<T>& target, F read) {
  return Field{key, Presence::optional, [&target, read](const Value& value) -> Status {
                 auto result = read(value);
                 if (!result) return std::unexpected(std::move(result.error()));
                 target = std::move(*result);
                 return {};
               }};
}

template <class T, class F>
Field defaulted(std::string_view key, T& target, F read) {
  return Field{key, Presence::defaulted, [&target, read](const Value& value) -> Status {
                 auto result = read(value);
                 if (!result) return std::unexpected(std::move(result.error()));
                 target = std::move(*result);
                 return {};
               }};
}

}  // namespace vesk::platform::yaml
