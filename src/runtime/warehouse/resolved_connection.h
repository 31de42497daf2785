#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/yaml/reader.h"
#include "platform/yaml/writer.h"
#include "runtime/duration/duration.h"
#include "runtime/subprocess/env_map.h"
#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/warehouse_table.h"

namespace vesk::runtime::warehouse {

// A warehouse connection as compiled into an asset: the spec of the asset's Connection resource
// with its references resolved, stored in every compiled asset file under "connection" and read
// back by every later stage. `name` is the Connection resource's name.
//
// `identity_env` is the environment of the Identity the connection names, attached by resolution.
// It lives in memory only: the writer never writes it and the reader always leaves it absent, so a
// connection read from a compiled file never carries one. A plain value: copies are deep.
struct ResolvedConnection {
  // The one entry that is no warehouse of its own but a dbt profile's output.
  using Dbt = CompiledDbt;

  // One line of the table of warehouses.
  WarehouseTable variant;

  // The tag text: the Connection kind's type of the entry.
  std::string_view type_text() const;
  const std::string& name() const;
  const std::optional<subprocess::EnvMap>& identity_env() const;

  // One YAML mapping: "type", "name", then the entry's settings in the order of its settings walk
  // under their camelCase keys, then a dbt connection's "dbtCloudCredentialsFile". An absent
  // optional setting is written as null with its key, or left out where the walk says so. A
  // duration is written as its text. `identity_env` is never written. Every text reads back as
  // the same text.
  void serialize(platform::yaml::Writer& writer) const;

  // Opens the warehouse client; the only way to a live Connection: the entry's connect.
  // Synchronous; makes no network request (clients authenticate per operation). `default_timeout`
  // stands in, as a duration whose text is the standard formatting of the span, for an absent
  // compiled `timeout`. A dbt connection reads "profiles.yml" anew (in `profiles_dir` when given,
  // else the default location) and opens the output of `target` or the profile's default target; a
  // file, profile or target that cannot be had is AuthFailed with the dbt profile error's text;
  // then as connect_dbt_output. `name` and `dbt_cloud_credentials_file` play no part. Safe to call
  // from any thread; calls share nothing.
  std::expected<std::unique_ptr<Connection>, ConnectionError> connect(
      std::chrono::nanoseconds default_timeout) const;

  bool operator==(const ResolvedConnection&) const = default;
};

// Reads a compiled connection strictly (texts must be YAML strings; a required text may not be
// null), always without `identity_env`. A mapping tagged by "type": no tag is "missing field
// `type`", a tag other than the types' texts (compared exactly) is "unknown variant `{}`, expected
// one of ...", listing the Connection kind's types. Keys the variant does not know are ignored; a
// known key given twice is "duplicate field `{}`"; a missing required key "missing field `{}`";
// an optional key absent or null is absent. A sequence is accepted in place of the mapping: the
// tag, then every field of the variant in declaration order (optional ones may be null); a
// sequence of another length is the reader's length error ("... expected {entry's record} with
// {n} elements").
platform::yaml::Read<ResolvedConnection> read_resolved_connection(
    const platform::yaml::Value& value);

}  // namespace vesk::runtime::warehouse
