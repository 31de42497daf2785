#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "runtime/warehouse/connection_error.h"

namespace vesk::runtime::warehouse::bigquery {

// The credentials path that an identity's "GOOGLE_APPLICATION_CREDENTIALS" value names: every
// "${" up to the next "}" is replaced by the process environment's value of the name between
// them (any characters, the empty name included; no check of the name); any other '$' is kept.
// Inserted values are not expanded again. Fails with AuthFailed "unterminated '${' in identity
// env template: {}" (the whole value) when a "${" has no "}" after it, and "environment variable
// '{}' referenced by identity is not set" when a name is not set, or its value is not UTF-8.
// Reads the environment without a lock, like getenv.
std::expected<std::string, ConnectionError> expand_identity_value(std::string_view value);

}  // namespace vesk::runtime::warehouse::bigquery
