#pragma once

#include <expected>
#include <string_view>

#include "runtime/kind/kind_error.h"
#include "runtime/subprocess/env_map.h"

namespace vesk::runtime::subprocess {

// True when `name` matches [A-Za-z_][A-Za-z0-9_]*: not empty, an ASCII letter or '_' first, then
// only ASCII letters, digits and '_'. Every other byte, a non-ASCII one included, fails.
bool is_valid_env_name(std::string_view name);

// The load-time check of an `env` field, so that a bad name is reported when resources are read
// rather than when a process starts. Walks the keys in the map's order and fails on the first
// invalid one with `KindError::InvalidSpec`: kind `kind`, message "{field_path}: " followed by
// the invalid-name message of `SubprocessEnvError`. Values are not examined; an empty map passes.
std::expected<void, kind::KindError> validate_env_keys(const EnvMap& env, std::string_view kind,
                                                       std::string_view field_path);

}  // namespace vesk::runtime::subprocess
