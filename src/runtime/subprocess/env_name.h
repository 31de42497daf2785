#pragma once

#include <expected>
#include <string_view>

#include "runtime/subprocess/env_map.h"
#include "runtime/subprocess/subprocess_env_error.h"

namespace vesk::runtime::subprocess {

// True when `name` matches [A-Za-z_][A-Za-z0-9_]*: not empty, an ASCII letter or '_' first, then
// only ASCII letters, digits and '_'. Every other byte, a non-ASCII one included, fails.
bool is_valid_env_name(std::string_view name);

// The names of an `env` map, tested in the map's order: the first that is not a valid name
// (is_valid_env_name) fails with SubprocessEnvError::InvalidName. Values are not examined; an
// empty map passes. The resource model calls it when resources are read (kind::validate_env_keys),
// so that a bad name is reported then rather than when a process starts.
std::expected<void, SubprocessEnvError> validate_env_keys(const EnvMap& env);

}  // namespace vesk::runtime::subprocess
