#pragma once

#include <expected>
#include <string>

#include "runtime/kind/connection/connection_error.h"
#include "runtime/kind/connection/dbt/dbt_profiles_file.h"

namespace vesk::runtime::kind::connection {

// A copy of the text under `key` of a dbt output's fields. MissingField carrying `key` when the
// key is absent or its value is not a YAML string (null, a number, a boolean, a list or a mapping
// count as missing); an empty text is accepted, and a text written with a string tag is a text.
std::expected<std::string, ConnectionError> require_str(const dbt::OutputFields& fields,
                                                        const std::string& key);

}  // namespace vesk::runtime::kind::connection
