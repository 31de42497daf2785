#pragma once

#include "platform/yaml/error.h"

namespace vesk::runtime::kind {

// A reader's error about a file that holds secrets (the dbt Cloud credentials file, dbt's
// "profiles.yml"), fit for a message: a type or value error names only the kind of value it found
// ("invalid type: string, expected struct RawProfile"), never the value's text, which may be a
// token or a password put where it does not belong. Every other error is returned unchanged: none
// quotes a value.
platform::yaml::Error redact_values(platform::yaml::Error error);

}  // namespace vesk::runtime::kind
