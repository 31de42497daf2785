#pragma once

#include <expected>

#include "platform/yaml/reader.h"
#include "runtime/kind/kind_error.h"
#include "runtime/subprocess/env_map.h"

namespace vesk::runtime::kind {

// The spec of an Identity: a named set of environment variables that connections, syncs, sync
// steps and command conditions refer to. In YAML it is tagged by `type`, whose only variant is
// "env" (lower case); the values are kept exactly as written and expand nothing here.
struct IdentitySpec {
  subprocess::EnvMap env;

  // The parse-time check, `KindError::InvalidSpec` of kind "Identity": an empty `env` is
  // "spec.env must not be empty", an empty key "spec.env keys must not be empty". Keys are not
  // matched against the variable-name pattern and values are not examined.
  std::expected<void, KindError> validate() const;

  friend bool operator==(const IdentitySpec&, const IdentitySpec&) = default;
};

// Reads the `spec` of an Identity document: a mapping ("expected internally tagged enum
// IdentitySpec") whose `type` is taken first ("env", or the variant index 0), then the required
// `env`, a map of strings to strings. Other keys are ignored.
platform::yaml::Read<IdentitySpec> read_identity_spec(const platform::yaml::Value& value);

}  // namespace vesk::runtime::kind
