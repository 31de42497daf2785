/*
 * Carries a resolved connection between its compiled YAML form and a live Connection. Reading goes
 * from read_resolved_connection through the type tag to one read function per kind, which fills
 * its alternative of the variant in place and drops the partial result on failure. serialize and
 * connect go the other way: each visits the variant, with Write for the YAML keys and Open for the
 * connection. The order of the kinds is shared state in effect, since the variant,
 * connection_types and the list of readers are matched by position. identity_env is neither read
 * nor written here, so it does not survive a trip through the file.
 */
#include "runtime/kind/connection/resolved_connection.h"

#include <utility>

#include "runtime/duration/duration_yaml.h"
#include "runtime/kind/connection/bigquery/bigquery_connection.h"
#include "runtime/kind/connection/connect_dbt.h"
#include "runtime/kind/connection/connection_variant.h"
#include "runtime/kind/connection/duckdb/duckdb_connection.h"
#include "runtime/kind/connection/snowflake/snowflake_connection.h"

namespace vesk::runtime::kind::connection {
namespace {

namespace yaml = platform::yaml;
using duration::read_duration;
using yaml::Read;
using yaml::read_string;
using yaml::required;
using yaml::Status;
using yaml::Value;

// --- Reading ---------------------------------------------------------------------------------

// An optional field: in a mapping it may be absent or null. In the positional form every field
// has its place, so there it must be present, though it may still be null.
template <class T, class F>
yaml::Field nullable(std::string_view key, std::optional<T>& target, F read, bool positional) {
  if (!positional) return yaml::optional(key, target, read);
  // The returned field keeps a reference to target, so target must outlive the read_record call
  // that uses it. The callers below build the field inside that call, on a local record.
  return yaml::custom_field(key, yaml::Presence::required,
                            [&target, read](const Value& value) -> Status {
                              // Null has to be caught before read, which would otherwise be handed
                              // a null to turn into a T. The reset makes the outcome the same
                              // whatever target held before.
                              if (value.is_null()) {
                                target.reset();
                                return {};
                              }
                              auto result = read(value);
                              // A failed read returns before the assignment, so target keeps its
                              // earlier value.
                              if (!result) return std::unexpected(std::move(result.error()));
                              target = std::move(*result);
                              return {};
                            });
}

// Builds the dbt alternative. In a sequence the fields are matched by their order in this list, so
// reordering them changes the positional form: name, profile, null, null, null gives a connection
// with no target, profiles directory or credentials file, while a sequence that stops after
// profile fails.
Read<ResolvedConnection> read_dbt(const Value& body) {
  const bool seq = body.is_sequence();
  // The variant must already hold Dbt here, because std::get throws on any other alternative. dbt
  // then refers into connection, so filling its fields fills the value that is returned.
  auto connection = record_holding<ResolvedConnection, ResolvedConnection::Dbt>();
  auto& dbt = std::get<ResolvedConnection::Dbt>(connection.variant);
  auto status = yaml::read_record(
      body, "struct variant ResolvedConnection::Dbt",
      {
          required("name", dbt.name, read_string),
          required("profile", dbt.profile, read_string),
          nullable("target", dbt.target, read_string, seq),
          nullable("profilesDir", dbt.profiles_dir, read_string, seq),
          nullable("dbtCloudCredentialsFile", dbt.dbt_cloud_credentials_file, read_string, seq),
      },
      true);
  if (!status) return std::unexpected(std::move(status.error()));
  return connection;
}

// Works as read_dbt does. timeout is the one field read as a duration; when it stays empty, Open
// puts the caller's default in its place at connect time.
Read<ResolvedConnection> read_bigquery(const Value& body) {
  const bool seq = body.is_sequence();
  auto connection = record_holding<ResolvedConnection, ResolvedConnection::BigQuery>();
  auto& bq = std::get<ResolvedConnection::BigQuery>(connection.variant);
  auto status =
      yaml::read_record(body, "struct variant ResolvedConnection::BigQuery",
                        {
                            required("name", bq.name, read_string),
                            required("project", bq.project, read_string),
                            required("dataset", bq.dataset, read_string),
                            nullable("executionProject", bq.execution_project, read_string, seq),
                            nullable("method", bq.method, read_string, seq),
                            nullable("keyfile", bq.keyfile, read_string, seq),
                            nullable("timeout", bq.timeout, read_duration, seq),
                            nullable("location", bq.location, read_string, seq),
                        },
                        true);
  if (!status) return std::unexpected(std::move(status.error()));
  return connection;
}

// Both fields are required in either form, so there is no need to ask whether the body is a
// sequence.
Read<ResolvedConnection> read_duckdb(const Value& body) {
  auto connection = record_holding<ResolvedConnection, ResolvedConnection::DuckDb>();
  auto& duckdb = std::get<ResolvedConnection::DuckDb>(connection.variant);
  auto status = yaml::read_record(body, "struct variant ResolvedConnection::DuckDb",
                                  {
                                      required("name", duckdb.name, read_string),
                                      required("path", duckdb.path, read_string),
                                  },
                                  true);
  if (!status) return std::unexpected(std::move(status.error()));
  return connection;
}

// role stands before the required privateKeyPath, so a sequence without a role must hold null in
// that place. Leaving the entry out would shift the key path into role and every later value with
// it.
Read<ResolvedConnection> read_snowflake(const Value& body) {
  const bool seq = body.is_sequence();
  auto connection = record_holding<ResolvedConnection, ResolvedConnection::Snowflake>();
  auto& sf = std::get<ResolvedConnection::Snowflake>(connection.variant);
  auto status = yaml::read_record(body, "struct variant ResolvedConnection::Snowflake",
                                  {
                                      required("name", sf.name, read_string),
                                      required("account", sf.account, read_string),
                                      required("user", sf.user, read_string),
                                      required("database", sf.database, read_string),
                                      required("schema", sf.schema, read_string),
                                      required("warehouse", sf.warehouse, read_string),
                                      nullable("role", sf.role, read_string, seq),
                                      required("privateKeyPath", sf.private_key_path, read_string),
                                      nullable("timeout", sf.timeout, read_duration, seq),
                                  },
                                  true);
  if (!status) return std::unexpected(std::move(status.error()));
  return connection;
}

// --- Writing ---------------------------------------------------------------------------------

void write_text(yaml::Writer& writer, std::string_view key, const std::string& text) {
  writer.key(key);
  writer.string(text);
}

// Keeps the key and writes an explicit null for an absent text. nullable turns that null back into
// an empty optional, so the value is unchanged after being written and read again.
void write_text_or_null(yaml::Writer& writer, std::string_view key,
                        const std::optional<std::string>& text) {
  writer.key(key);
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
  }
}

// Writes the keys that belong to one kind, after serialize has written type and name. std::visit
// needs an overload for each alternative, so a new kind does not compile until it has one. The
// keys must match those in the read functions.
struct Write {
  yaml::Writer& writer;

  void operator()(const ResolvedConnection::Dbt& dbt) const {
    write_text(writer, "profile", dbt.profile);
    write_text_or_null(writer, "target", dbt.target);
    write_text_or_null(writer, "profilesDir", dbt.profiles_dir);
    write_text_or_null(writer, "dbtCloudCredentialsFile", dbt.dbt_cloud_credentials_file);
  }
  void operator()(const ResolvedConnection::BigQuery& bq) const {
    write_text(writer, "project", bq.project);
    write_text(writer, "dataset", bq.dataset);
    write_text_or_null(writer, "executionProject", bq.execution_project);
    write_text_or_null(writer, "method", bq.method);
    write_text_or_null(writer, "keyfile", bq.keyfile);
    // An absent time-out is written as null here, while the Snowflake overload leaves the key out.
    // The mapping form reads both as absent, but the two outputs differ in text.
    writer.key("timeout");
    if (bq.timeout) {
      duration::write_duration(writer, *bq.timeout);
    } else {
      writer.null();
    }
    write_text_or_null(writer, "location", bq.location);
  }
  void operator()(const ResolvedConnection::DuckDb& duckdb) const {
    write_text(writer, "path", duckdb.path);
  }
  void operator()(const ResolvedConnection::Snowflake& sf) const {
    write_text(writer, "account", sf.account);
    write_text(writer, "user", sf.user);
    write_text(writer, "database", sf.database);
    write_text(writer, "schema", sf.schema);
    write_text(writer, "warehouse", sf.warehouse);
    write_text_or_null(writer, "role", sf.role);
    write_text(writer, "privateKeyPath", sf.private_key_path);
    // The key is inside the test, so nothing at all is written for an absent time-out. Moving it
    // out would leave a key without a value.
    if (sf.timeout) {
      writer.key("timeout");
      duration::write_duration(writer, *sf.timeout);
    }
  }
};

// --- Opening ---------------------------------------------------------------------------------

using Opened = std::expected<std::unique_ptr<Connection>, ConnectionError>;

// Opens the connection for whichever kind the variant holds. It keeps only a reference to the
// default, so it must not outlive the Duration it was given.
struct Open {
  // Stands in for an absent compiled time-out.
  const duration::Duration& default_timeout;

  // Passes on the profile, the target and the profiles directory; the default time-out plays no
  // part for this kind.
  Opened operator()(const ResolvedConnection::Dbt& dbt) const {
    return connect_dbt_profile(dbt.profile, dbt.target, dbt.profiles_dir);
  }
  Opened operator()(const ResolvedConnection::BigQuery& bq) const {
    // A time-out of the connection's own wins over the default: with 30 seconds in bq.timeout and
    // a default of 60, 30 is passed. The last argument is a pointer into this connection's own
    // identity_env, or null when there is none, and it passes no ownership.
    auto opened = bigquery::BigQueryConnection::from_resolved(
        bq.project, bq.dataset, bq.execution_project, bq.method, bq.keyfile,
        bq.timeout ? *bq.timeout : default_timeout, bq.identity_env ? &*bq.identity_env : nullptr);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return std::move(*opened);
  }
  Opened operator()(const ResolvedConnection::DuckDb& duckdb) const {
    return duckdb::open_duckdb(duckdb.path);
  }
  // Builds the object straight from a config, so this branch returns no ConnectionError of its
  // own.
  Opened operator()(const ResolvedConnection::Snowflake& sf) const {
    return std::make_unique<snowflake::SnowflakeConnection>(
        snowflake::SnowflakeConfig{.account = sf.account,
                                   .user = sf.user,
                                   .database = sf.database,
                                   .schema = sf.schema,
                                   .warehouse = sf.warehouse,
                                   .role = sf.role,
                                   .private_key_path = sf.private_key_path,
                                   .timeout = sf.timeout ? *sf.timeout : default_timeout});
  }
};

}  // namespace

// The tag text is looked up by the variant's index, so connection_types must list the kinds in the
// order of the variant's alternatives.
std::string_view ResolvedConnection::type_text() const { return connection_types[variant.index()]; }

// The lambda spells out its reference return type. With a deduced type it would return a copy, and
// the method would hand out a reference to a dead temporary. The result is valid while this
// connection lives and keeps its alternative.
const std::string& ResolvedConnection::name() const {
  return std::visit([](const auto& v) -> const std::string& { return v.name; }, variant);
}

const std::optional<subprocess::EnvMap>& ResolvedConnection::identity_env() const {
  return std::visit(
      [](const auto& v) -> const std::optional<subprocess::EnvMap>& { return v.identity_env; },
      variant);
}

// type_text is a view and write_text takes a std::string, hence the conversion. The kind's own
// keys follow type and name inside the same mapping.
void ResolvedConnection::serialize(yaml::Writer& writer) const {
  writer.begin_mapping();
  write_text(writer, "type", std::string(type_text()));
  write_text(writer, "name", name());
  std::visit(Write{writer}, variant);
  writer.end_mapping();
}

// fallback has to be a named local, since Open refers to it during the visit.
Opened ResolvedConnection::connect(std::chrono::nanoseconds default_timeout) const {
  const duration::Duration fallback = duration::Duration::from_span(default_timeout);
  return std::visit(Open{fallback}, variant);
}

// The tag is any scalar's text: unlike a Connection document, a compiled file never names the
// variant by its position.
Read<ResolvedConnection> read_resolved_connection(const Value& value) {
  // The readers are told apart only by their place in this list, so a new kind needs its reader at
  // the same place as its tag.
  return read_connection_record<ResolvedConnection>(
      value, "internally tagged enum ResolvedConnection", yaml::TagForm::any_scalar, true,
      {read_dbt, read_bigquery, read_duckdb, read_snowflake});
}

}  // namespace vesk::runtime::kind::connection
