#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/yaml/scalar.h"
#include "platform/yaml/value.h"
#include "runtime/duration/duration.h"
#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/dbt_profile/dbt_profiles_file.h"

namespace vesk::runtime::warehouse::dbt_profile {

// A copy of the text under `key` of a dbt output's fields. MissingField carrying `key` when the
// key is absent or its value is not a YAML string (null, a number, a boolean, a list or a mapping
// count as missing); an empty text is accepted, and a text written with a string tag is a text.
std::expected<std::string, ConnectionError> require_str(const OutputFields& fields,
                                                        const std::string& key);

// The value under `key` when it is a scalar of `type` (a tag already resolved by the reader into
// the scalar's type), else nullptr. Points into `fields`.
const platform::yaml::Value* scalar_of(const OutputFields& fields, const std::string& key,
                                       platform::yaml::ScalarType type);

// A span of whole seconds under `key`: only a non-negative integer that fits 64 bits counts; any
// other value (a text, a float, a negative number), like an absent key, gives none, without an
// error.
std::optional<duration::Duration> optional_seconds(const OutputFields& fields,
                                                   const std::string& key);

}  // namespace vesk::runtime::warehouse::dbt_profile
