#pragma once

#include <expected>
#include <string_view>

#include "runtime/kind/kind_error.h"
#include "runtime/subprocess/env_map.h"

namespace vesk::runtime::kind {

// The read-time check of an `env` field of a resource (subprocess::validate_env_keys), so that a
// bad name is reported when resources are read rather than when a process starts. The first
// invalid name fails with KindError::InvalidSpec: kind `kind`, message "{field_path}: " followed
// by the invalid-name message of SubprocessEnvError.
std::expected<void, KindError> validate_env_keys(const subprocess::EnvMap& env,
                                                 std::string_view kind,
                                                 std::string_view field_path);

}  // namespace vesk::runtime::kind
