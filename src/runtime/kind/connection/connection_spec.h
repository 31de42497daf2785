#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/yaml/reader.h"
#include "runtime/duration/duration.h"
#include "runtime/kind/kind_error.h"

namespace vesk::runtime::kind::connection {

// The dbt Cloud settings of a dbt connection.
struct DbtCloudSpec {
  // Path of the dbt Cloud credentials file; absent means the default path, put in when the
  // connection is compiled.
  std::optional<std::string> credentials_file;

  bool operator==(const DbtCloudSpec&) const = default;
};

// The spec of a Connection resource: one warehouse and how to reach it, tagged by `type`. The
// variants stand in declaration order, which is also the order of the whole-number tags 0 to 3
// and of the positional form's fields. `identity` names an Identity resource in every variant; it
// is not checked when the resource is read. A plain value: copies are deep.
struct ConnectionSpec {
  // "dbt": through a profile of the dbt profiles file.
  struct Dbt {
    std::string profile;
    std::optional<std::string> target;        // absent: the profile's default target
    std::optional<std::string> profiles_dir;  // absent: the default location
    std::optional<DbtCloudSpec> dbt_cloud;    // absent: no dbt Cloud settings
    std::optional<std::string> identity;

    bool operator==(const Dbt&) const = default;
  };
  // "bigquery": the BigQuery REST interface.
  struct BigQuery {
    std::string project;
    std::string dataset;
    std::optional<std::string> execution_project;  // runs the queries in place of `project`
    std::optional<std::string> method;             // authentication method
    std::optional<std::string> keyfile;            // service-account key file
    std::optional<duration::Duration> timeout;     // query time limit
    std::optional<std::string> location;
    std::optional<std::string> identity;

    bool operator==(const BigQuery&) const = default;
  };
  // "duckdb": the duckdb command-line program.
  struct DuckDb {
    std::string path;  // database path handed to the program
    std::optional<std::string> identity;

    bool operator==(const DuckDb&) const = default;
  };
  // "snowflake": the Snowflake SQL interface with key-pair authentication.
  struct Snowflake {
    std::string account;
    std::string user;
    std::string database;
    std::string schema;
    std::string warehouse;
    std::optional<std::string> role;
    std::string private_key_path;
    std::optional<duration::Duration> timeout;  // statement time limit
    std::optional<std::string> identity;

    bool operator==(const Snowflake&) const = default;
  };

  std::variant<Dbt, BigQuery, DuckDb, Snowflake> variant;

  // The tag text: "dbt", "bigquery", "duckdb" or "snowflake".
  std::string_view type_text() const;
  const std::optional<std::string>& identity() const;
  // Whether the client of this type runs without the environment of the Identity the connection
  // names (duckdb, snowflake): such an identity is accepted, and compile warns that it is ignored
  // (ignored_identity_warning).
  bool ignores_identity() const;

  // Refuses the first required text, or given optional text, that is empty, as
  // `KindError::InvalidSpec` with the kind word "Connection" and "{key} must not be empty":
  //   dbt: profile; bigquery: project, dataset, executionProject when given; duckdb: path;
  //   snowflake: account, user, database, schema, warehouse, role when given, privateKeyPath.
  // Snowflake's database, schema, warehouse and role, which name the session's objects, are
  // refused alike when only white space (platform::text::is_blank), and, as "{key} must not
  // contain control characters", when they hold a control character
  // (platform::text::has_control_character: a NUL, a tab, a line break among them), as in a dbt
  // profile's output; each key is tested whole before the next. Any other text of blanks passes,
  // and so does any other character. No other field is tested.
  std::expected<void, KindError> validate() const;

  bool operator==(const ConnectionSpec&) const = default;
};

// The warning of a Connection whose type ignores the identity it names.
inline constexpr std::string_view ignored_identity_warning =
    "identity on DuckDB/Snowflake Connection is not yet supported and will be ignored";

// Reads the `spec` value of a Connection document, strictly (texts must be YAML strings, null is
// taken only by optional fields). The tag `type` is found wherever it stands and read first; it
// may also be the variant's position 0 to 3. A sequence is accepted in place of the mapping: the
// tag, then the variant's fields in declaration order (optional ones may be left off the end).
// `dbtCloud` likewise takes a one-item sequence.
platform::yaml::Read<ConnectionSpec> read_connection_spec(const platform::yaml::Value& value);

// Nothing when `value` has at least one character, else the "{key} must not be empty" error of
// `ConnectionSpec::validate`.
std::expected<void, KindError> reject_empty(std::string_view key, std::string_view value);

}  // namespace vesk::runtime::kind::connection
