#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/json/json_error.h"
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

}  // namespace vesk::platform::json
