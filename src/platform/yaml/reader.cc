/*
 * Reads typed values out of a parsed tree: scalars, names from a fixed list, records and tagged
 * records. read_record() matches each key to a Field and passes the entry's value to that field's
 * read function; sequences, where accepted, are matched by position instead. read_tagged()
 * resolves the tag to a variant index and returns the value without its tag, ready for a further
 * read. The first failure stops a read, so the read functions of earlier fields may already have
 * run. For strings, keys and unit variants, strict mode goes by the resolved scalar type, while
 * lenient mode takes the text of any scalar.
 */
#include "platform/yaml/reader.h"

#include <fmt/format.h>

#include <limits>

#include "platform/yaml/scalar.h"

namespace vesk::platform::yaml {
namespace {

constexpr std::string_view field_identifier = "field identifier";
constexpr std::string_view variant_identifier = "variant identifier";

// The field a key names: its position, the end of the list for a key the record does not know,
// or an error for a key that cannot name a field.
Read<std::size_t> field_of(const Value& key, std::span<const Field> fields) {
  const std::size_t unknown = fields.size();
  if (!key.is_scalar()) return std::unexpected(key.invalid_type(field_identifier));
  // In strict mode an integer key names a field by its position: with three fields, key 1 is the
  // second field, key 3 is unknown, and key -1 is an error. A negative zero counts as 0. Other
  // non-string keys, such as true or null, are errors as well.
  if (key.mode() == Mode::strict && key.type() != ScalarType::string) {
    if (key.type() == ScalarType::integer) {
      const IntegerValue number = integer_value(key.text());
      if (number.negative && number.magnitude != 0) {
        return std::unexpected(key.invalid_type(field_identifier));
      }
      if (number.overflow || number.magnitude >= fields.size()) return unknown;
      return static_cast<std::size_t>(number.magnitude);
    }
    return std::unexpected(key.invalid_type(field_identifier));
  }
  // In lenient mode this compares the text of any scalar, so an unquoted `true` or `12` can match
  // a field of that name.
  std::size_t index = 0;
  for (const Field& field : fields) {
    if (field.key == key.text()) return index;
    ++index;
  }
  return unknown;
}

Status read_field(const Field& field, const Value& value) {
  // A null for an optional field counts as absent: its read function is not called. A required
  // field gets the null and decides for itself.
  if (field.presence == Presence::optional && value.is_null()) return {};
  return field.read(value);
}

Status read_positional(const Value& value, std::string_view expected,
                       std::span<const Field> fields) {
  const std::size_t size = value.size();
  std::size_t index = 0;
  for (const Field& field : fields) {
    // Items are read before the length is judged, so a bad item is reported ahead of a missing
    // one. Trailing optional fields may lack an item; with 2 items and a required third field, the
    // result is "invalid length 2".
    if (index < size) {
      Status status = read_field(field, value.item(index));
      if (!status) return status;
    } else if (field.presence == Presence::required) {
      return std::unexpected(value.error_at_end(
          Error::InvalidLength{size, fmt::format("{} with {} elements", expected, fields.size())}));
    }
    ++index;
  }
  if (size > fields.size()) {
    const char* container = value.document().from_json() ? "array" : "sequence";
    return std::unexpected(value.error_at_end(
        Error::InvalidLength{size, fmt::format("fewer elements in {}", container)}));
  }
  return {};
}

// The variant a tag value names.
Read<std::size_t> variant_of(const Value& tag, const TaggedEnum& tagged) {
  const std::size_t count = tagged.variants.size();
  if (!tag.is_scalar()) return std::unexpected(tag.invalid_type(variant_identifier));
  // Only this form takes an index; the others compare the tag's text whatever its type. Unlike an
  // unknown field position, an index out of range is an error: with 3 variants, 2 is the last one
  // and 3 gives InvalidValue.
  if (tagged.form == TagForm::string_or_index && tag.type() != ScalarType::string) {
    if (tag.type() != ScalarType::integer) {
      return std::unexpected(tag.invalid_type(variant_identifier));
    }
    const IntegerValue number = integer_value(tag.text());
    if (number.negative && number.magnitude != 0) {
      return std::unexpected(tag.invalid_type(variant_identifier));
    }
    if (number.overflow || number.magnitude >= count) {
      return std::unexpected(tag.invalid_value(fmt::format("variant index 0 <= i < {}", count)));
    }
    return static_cast<std::size_t>(number.magnitude);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (tagged.variants[i] == tag.text()) return i;
  }
  return std::unexpected(
      tag.error(Error::UnknownVariant{std::string(tag.text()), expected_one_of(tagged.variants)}));
}

}  // namespace

Read<std::string> read_string(const Value& value) {
  // Lenient mode takes any scalar by its text, so a plain 12 reads as "12"; strict mode refuses
  // it.
  if (value.is_scalar() && (value.mode() == Mode::lenient || value.type() == ScalarType::string)) {
    return std::string(value.text());
  }
  return std::unexpected(value.invalid_type("a string"));
}

Read<bool> read_bool(const Value& value) {
  if (value.is_scalar() && value.type() == ScalarType::boolean) {
    const std::string_view text = value.text();
    // The type is already known to be boolean, so any text other than the three spellings of true
    // means false.
    return text == "true" || text == "True" || text == "TRUE";
  }
  return std::unexpected(value.invalid_type("a boolean"));
}

// Keeps two failures apart: a node that is not an integer, such as 1.5 or a quoted "5", is an
// invalid type, while an integer outside the range, such as -1, is an invalid value. The other
// integer readers do the same.
Read<std::uint64_t> read_u64(const Value& value) {
  if (!value.is_scalar() || value.type() != ScalarType::integer) {
    return std::unexpected(value.invalid_type("u64"));
  }
  auto number = integer_value(value.text()).as_u64();
  if (!number) return std::unexpected(value.invalid_value("u64"));
  return *number;
}

Read<std::uint32_t> read_u32(const Value& value) {
  if (!value.is_scalar() || value.type() != ScalarType::integer) {
    return std::unexpected(value.invalid_type("u32"));
  }
  auto number = integer_value(value.text()).as_u64();
  // Checked before the cast, which would otherwise wrap: 4294967296 would become 0.
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(value.invalid_value("u32"));
  }
  return static_cast<std::uint32_t>(*number);
}

Read<std::int64_t> read_i64(const Value& value) {
  if (!value.is_scalar() || value.type() != ScalarType::integer) {
    return std::unexpected(value.invalid_type("i64"));
  }
  auto number = integer_value(value.text()).as_i64();
  if (!number) return std::unexpected(value.invalid_value("i64"));
  return *number;
}

std::string expected_one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("`{}`", names[i]);
  }
  return text;
}

// The result is a position in names, so reordering the list changes what the caller gets back.
Read<std::size_t> read_unit_variant(const Value& value, std::span<const std::string_view> names) {
  if (!value.is_scalar() || (value.mode() == Mode::strict && value.type() != ScalarType::string)) {
    return std::unexpected(value.invalid_type("string or map"));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == value.text()) return i;
  }
  return std::unexpected(
      value.error(Error::UnknownVariant{std::string(value.text()), expected_one_of(names)}));
}

Read<std::vector<std::string>> read_string_list(const Value& value) {
  return read_list(value, read_string);
}

Field custom_field(std::string_view key, Presence presence,
                   std::function<Status(const Value&)> read) {
  return Field{key, presence, std::move(read)};
}

Status read_record(const Value& value, std::string_view expected,
                   std::initializer_list<Field> fields, bool accept_sequence) {
  // The span only views the caller's initializer list, whose array lives until the full call
  // expression ends. It must not be kept beyond this call.
  return read_record(value, expected, std::span<const Field>(fields.begin(), fields.size()),
                     accept_sequence);
}

Status read_record(const Value& value, std::string_view expected, std::span<const Field> fields,
                   bool accept_sequence) {
  // A lenient empty value is handled as a mapping with no entries: it passes if every field is
  // optional, and otherwise gives MissingField.
  const bool empty_record = value.mode() == Mode::lenient && value.is_empty();
  if (!empty_record) {
    if (value.is_sequence() && (accept_sequence || value.document().from_json())) {
      return read_positional(value, expected, fields);
    }
    if (!value.is_mapping()) return std::unexpected(value.invalid_type(expected));
  }
  std::vector<bool> seen(fields.size(), false);
  const std::size_t count = empty_record ? 0 : value.entry_count();
  for (std::size_t i = 0; i < count; ++i) {
    const Value key = value.key(i);
    // Set when the value comes from read_tagged(): the tag's entry was consumed there and is not a
    // field of this record.
    if (!value.skipped_key().empty() && key.key_is(value.skipped_key())) continue;
    auto index = field_of(key, fields);
    if (!index) return std::unexpected(std::move(index.error()));
    // Unknown keys are ignored along with their values, even when repeated; only keys of known
    // fields are checked for duplicates.
    if (*index == fields.size()) continue;
    const Field& field = fields.begin()[*index];
    if (seen[*index]) {
      return std::unexpected(key.error(Error::DuplicateField{std::string(field.key)}));
    }
    // Marked before reading, so a null optional field counts as seen and a second entry for it is
    // still a duplicate. In strict mode a name and its position mark the same field.
    seen[*index] = true;
    Status status = read_field(field, value.value(i));
    if (!status) return status;
  }
  // Runs after all entries, so an error inside a present field is reported before a missing one.
  std::size_t index = 0;
  for (const Field& field : fields) {
    if (field.presence == Presence::required && !seen[index]) {
      return std::unexpected(value.error_at_end(Error::MissingField{std::string(field.key)}));
    }
    ++index;
  }
  return {};
}

Read<Tagged> read_tagged(const Value& value, const TaggedEnum& tagged) {
  if (value.is_sequence() && (tagged.accept_sequence || value.document().from_json())) {
    if (value.size() == 0) {
      return std::unexpected(value.error_at_end(Error::MissingField{std::string(tagged.tag)}));
    }
    auto variant = variant_of(value.item(0), tagged);
    if (!variant) return std::unexpected(std::move(variant.error()));
    // In the sequence form the tag is item 0, and the variant's own fields are matched from item 1
    // on.
    return Tagged{*variant, value.from_item(1)};
  }
  const bool empty_record = value.mode() == Mode::lenient && value.is_empty();
  if (!empty_record && !value.is_mapping()) {
    return std::unexpected(value.invalid_type(tagged.expected));
  }
  // The tag may stand anywhere in the mapping. The scan does not stop at the first match, so a
  // repeated tag is found before either value is looked at.
  std::optional<std::size_t> tag_entry;
  const std::size_t count = empty_record ? 0 : value.entry_count();
  for (std::size_t i = 0; i < count; ++i) {
    const Value key = value.key(i);
    if (!key.key_is(tagged.tag)) continue;
    if (tag_entry) {
      return std::unexpected(key.error(Error::DuplicateField{std::string(tagged.tag)}));
    }
    tag_entry = i;
  }
  if (!tag_entry) {
    return std::unexpected(value.error_at_end(Error::MissingField{std::string(tagged.tag)}));
  }
  auto variant = variant_of(value.value(*tag_entry), tagged);
  if (!variant) return std::unexpected(std::move(variant.error()));
  // The mapping is returned with its tag key marked as skipped, so that read_record() does not
  // take the tag for a field of the variant.
  return Tagged{*variant, value.skipping(tagged.tag)};
}

}  // namespace vesk::platform::yaml
