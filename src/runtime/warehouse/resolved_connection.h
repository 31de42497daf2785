#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/yaml/reader.h"
#include "platform/yaml/writer.h"
#include "runtime/duration/duration.h"
#include "runtime/subprocess/env_map.h"
#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/connection_error.h"

namespace vesk::runtime::warehouse {

// A warehouse connection as compiled into an asset: the spec of the asset's Connection resource
// with its references resolved, stored in every compiled asset file under "connection" and read
// back by every later stage. `name` is the Connection resource's name.
//
// `identity_env` is the environment of the Identity the connection names, attached by resolution.
// It lives in memory only: the writer never writes it and the reader always leaves it absent, so a
// connection read from a compiled file never carries one. A plain value: copies are deep.
struct ResolvedConnection {
  // "dbt": through a profile of the dbt profiles file.
  struct Dbt {
    std::string name;
    std::string profile;
    std::optional<std::string> target;        // absent: the profile's default target
    std::optional<std::string> profiles_dir;  // absent: the default location
    // The dbt Cloud credentials file, as written ("~" not expanded); absent: no dbt Cloud.
    std::optional<std::string> dbt_cloud_credentials_file;
    std::optional<subprocess::EnvMap> identity_env;

    bool operator==(const Dbt&) const = default;
  };
  // "bigquery": the BigQuery REST interface.
  struct BigQuery {
    std::string name;
    std::string project;
    std::string dataset;
    std::optional<std::string> execution_project;  // runs the queries in place of `project`
    std::optional<std::string> method;             // authentication method
    std::optional<std::string> keyfile;            // service-account key file
    std::optional<duration::Duration> timeout;     // absent: the default given to connect()
    std::optional<std::string> location;           // kept for inspection; unused by the client
    std::optional<subprocess::EnvMap> identity_env;

    bool operator==(const BigQuery&) const = default;
  };
  // "duckdb": the duckdb command-line program.
  struct DuckDb {
    std::string name;
    std::string path;  // database path handed to the program
    std::optional<subprocess::EnvMap> identity_env;

    bool operator==(const DuckDb&) const = default;
  };
  // "snowflake": the Snowflake SQL interface with key-pair authentication.
  struct Snowflake {
    std::string name;
    std::string account;
    std::string user;
    std::string database;
    std::string schema;
    std::string warehouse;
    std::optional<std::string> role;
    std::string private_key_path;
    std::optional<duration::Duration> timeout;  // absent: the default given to connect()
    std::optional<subprocess::EnvMap> identity_env;

    bool operator==(const Snowflake&) const = default;
  };

  std::variant<Dbt, BigQuery, DuckDb, Snowflake> variant;

  // The tag text: "dbt", "bigquery", "duckdb" or "snowflake".
  std::string_view type_text() const;
  const std::string& name() const;
  const std::optional<subprocess::EnvMap>& identity_env() const;

  // One YAML mapping: "type", "name", then the variant's fields in declaration order under their
  // camelCase keys ("profilesDir", "dbtCloudCredentialsFile", "executionProject",
  // "privateKeyPath"). An absent optional text, and an absent BigQuery "timeout", is written as
  // null with its key; an absent Snowflake "timeout" is left out. A duration is written as its
  // text. `identity_env` is never written. Every text reads back as the same text.
  void serialize(platform::yaml::Writer& writer) const;

  // Opens the warehouse client; the only way to a live Connection. Synchronous; makes no network
  // request (clients authenticate per operation). `default_timeout` stands in, as a duration
  // whose text is the standard formatting of the span, for an absent compiled `timeout`.
  //   DuckDb: a DuckDbConnection on `path` (not checked); never fails.
  //   BigQuery: a BigQueryConnection (BigQueryConnection::from_resolved) with the compiled
  //     project, dataset, execution project, method, keyfile and time-out, and `identity_env`
  //     when present; an unknown method or a service account without keyfile fails there.
  //   Dbt: reads "profiles.yml" anew (in `profiles_dir` when given, else the default location)
  //     and opens the output of `target` or the profile's default target. A file, profile or
  //     target that cannot be had is AuthFailed with the dbt profile error's text; then as
  //     connect_dbt_output (the default time-out plays no part there).
  //   Snowflake: a SnowflakeConnection with the compiled settings and time-out (so it always has
  //     one); never fails, and the key file is not read here.
  // `name`, `dbt_cloud_credentials_file` and `location` play no part, nor does `identity_env` but
  // for the BigQuery client. Safe to call from any thread; calls share nothing.
  std::expected<std::unique_ptr<Connection>, ConnectionError> connect(
      std::chrono::nanoseconds default_timeout) const;

  bool operator==(const ResolvedConnection&) const = default;
};

// Reads a compiled connection strictly (texts must be YAML strings; a required text may not be
// null), always without `identity_env`. A mapping tagged by "type": no tag is "missing field
// `type`", a tag other than the four texts (compared exactly) is "unknown variant `{}`, expected
// one of `dbt`, `bigquery`, `duckdb`, `snowflake`". Keys the variant does not know are ignored; a
// known key given twice is "duplicate field `{}`"; a missing required key "missing field `{}`";
// an optional key absent or null is absent. A sequence is accepted in place of the mapping: the
// tag, then every field of the variant in declaration order (optional ones may be null); a
// sequence of another length is the reader's length error ("... expected struct variant
// ResolvedConnection::DuckDb with 2 elements").
platform::yaml::Read<ResolvedConnection> read_resolved_connection(
    const platform::yaml::Value& value);

}  // namespace vesk::runtime::warehouse
