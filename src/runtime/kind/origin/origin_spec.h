#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>

#include "platform/yaml/reader.h"
#include "runtime/kind/kind_error.h"
#include "runtime/subprocess/env_map.h"

namespace vesk::runtime::kind::origin {

// The Sync that the Assets generated from an Origin use, with its template values.
struct DefaultSync {
  std::string sync;                         // name of a Sync resource
  std::map<std::string, std::string> with;  // values for the "{{ sync.KEY }}" templates

  friend bool operator==(const DefaultSync&, const DefaultSync&) = default;
};

// The spec of an Origin: a dbt project whose models become Assets at compile time. In YAML it is
// tagged by `type`, whose only variant is "DBT" (upper case).
struct OriginSpec {
  std::string connection;   // a Connection of type "dbt"; also every generated Asset's connection
  std::string project_dir;  // the dbt project directory, used as written
  std::optional<DefaultSync> default_sync;  // none: the expansion generates a Sync of its own
  std::optional<bool> auto_sync;            // handed to every generated Asset; not set means true
  subprocess::EnvMap env;                   // extra environment entries for "dbt compile"

  // The parse-time check, `KindError::InvalidSpec` of kind "Origin", first failure only:
  // "connection must not be empty", "projectDir must not be empty", then the variable names of
  // `env` under the label "env". Values of `env` are not examined.
  std::expected<void, KindError> validate() const;

  friend bool operator==(const OriginSpec&, const OriginSpec&) = default;
};

// Reads the `spec` of an Origin document: a mapping ("expected internally tagged enum
// OriginSpec") whose `type` is taken first, then `connection` and `projectDir` (required
// strings, missing ones named in that order), `defaultSync` (null is none; `sync` required,
// `with` a string map), `autoSync` (a boolean, null is not set) and `env` (a string map, null is
// a type error). Other keys are ignored.
platform::yaml::Read<OriginSpec> read_origin_spec(const platform::yaml::Value& value);

}  // namespace vesk::runtime::kind::origin
