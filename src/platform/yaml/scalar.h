#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/yaml/document.h"

namespace vesk::platform::yaml {

// The type of a plain scalar under the YAML 1.2 core schema: null ("", "~", "null", "Null",
// "NULL"), booleans (true/True/TRUE, false/False/FALSE), integers ([-+]?[0-9]+, 0o[0-7]+,
// 0x[0-9a-fA-F]+), floats (decimal with optional exponent, [-+]?.inf, .nan in three spellings);
// anything else is a string.
ScalarType resolve_plain(std::string_view text);

// An integer scalar's value. magnitude holds the absolute value; overflow is set when it does not
// fit in 64 bits.
struct IntegerValue {
  bool negative = false;
  bool overflow = false;
  std::uint64_t magnitude = 0;
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
};
// The value of a text that resolves to an integer (decimal, 0o octal or 0x hex).
IntegerValue integer_value(std::string_view text);
// The value of a text that resolves to a float ([-+]?.inf and .nan included).
double float_value(std::string_view text);

// Descriptions of a value found, as record messages show them.
std::string describe_integer(std::string_view text);  // "integer `31`" for 0x1F
std::string describe_float(double value);  // "floating point `1.5`", "floating point `inf`"
std::string describe_string(
    std::string_view text);  // "string \"a\\\"b\"": the text in double quotes
std::string describe_boolean(std::string_view text);  // "boolean `true`" for True

// Whether a string, written as a plain scalar, could read back as something else: null, a boolean,
// a number or a date under YAML 1.2 or YAML 1.1 rules, or the empty text. Conservative: it may
// answer true for a text that would read back unchanged, never false for one that would not.
bool plain_is_ambiguous(std::string_view text);

}  // namespace vesk::platform::yaml
