#include "runtime/warehouse/resolved_connection.h"

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/duration/duration_yaml.h"
#include "runtime/kind/connection/connection_settings.h"
#include "runtime/kind/connection/connection_variant.h"
#include "runtime/warehouse/bigquery/bigquery_connection.h"
#include "runtime/warehouse/connect_dbt.h"
#include "runtime/warehouse/duckdb/duckdb_connection.h"
#include "runtime/warehouse/snowflake/snowflake_connection.h"

namespace vesk::runtime::warehouse {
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
  return yaml::custom_field(key, yaml::Presence::required,
                            [&target, read](const Value& value) -> Status {
                              if (value.is_null()) {
                                target.reset();
                                return {};
                              }
                              auto result = read(value);
                              if (!result) return std::unexpected(std::move(result.error()));
                              target = std::move(*result);
                              return {};
                            });
}

// The field of one shared setting in a compiled file: a text is required, an optional one is
// nullable.
struct ResolvedField {
  std::vector<yaml::Field>& fields;
  bool positional;

  void operator()(std::string_view key, kind::connection::WhenAbsent, std::string& member) const {
    fields.push_back(required(key, member, read_string));
  }
  void operator()(std::string_view key, kind::connection::WhenAbsent,
                  std::optional<std::string>& member) const {
    fields.push_back(nullable(key, member, read_string, positional));
  }
  void operator()(std::string_view key, kind::connection::WhenAbsent,
                  std::optional<duration::Duration>& member) const {
    fields.push_back(nullable(key, member, read_duration, positional));
  }
};

// Reads one variant's body: "name", its shared settings (`settings` walks them), then the dbt
// Cloud credentials file of a dbt connection.
template <class Variant, class Settings>
Read<ResolvedConnection> read_variant(const Value& body, std::string_view expected,
                                      Settings settings) {
  const bool seq = body.is_sequence();
  auto connection = kind::connection::record_holding<ResolvedConnection, Variant>();
  auto& variant = std::get<Variant>(connection.variant);
  std::vector<yaml::Field> fields{required("name", variant.name, read_string)};
  settings(ResolvedField{fields, seq}, variant);
  if constexpr (std::is_same_v<Variant, ResolvedConnection::Dbt>) {
    fields.push_back(
        nullable("dbtCloudCredentialsFile", variant.dbt_cloud_credentials_file, read_string, seq));
  }
  auto status = yaml::read_record(body, expected, fields, true);
  if (!status) return std::unexpected(std::move(status.error()));
  return connection;
}

Read<ResolvedConnection> read_dbt(const Value& body) {
  return read_variant<ResolvedConnection::Dbt>(
      body, "struct variant ResolvedConnection::Dbt",
      [](const auto& field, auto& dbt) { kind::connection::dbt_settings(field, dbt); });
}

Read<ResolvedConnection> read_bigquery(const Value& body) {
  return read_variant<ResolvedConnection::BigQuery>(
      body, "struct variant ResolvedConnection::BigQuery",
      [](const auto& field, auto& bq) { kind::connection::bigquery_settings(field, bq); });
}

Read<ResolvedConnection> read_duckdb(const Value& body) {
  return read_variant<ResolvedConnection::DuckDb>(
      body, "struct variant ResolvedConnection::DuckDb",
      [](const auto& field, auto& duckdb) { kind::connection::duckdb_settings(field, duckdb); });
}

Read<ResolvedConnection> read_snowflake(const Value& body) {
  return read_variant<ResolvedConnection::Snowflake>(
      body, "struct variant ResolvedConnection::Snowflake",
      [](const auto& field, auto& sf) { kind::connection::snowflake_settings(field, sf); });
}

// --- Writing ---------------------------------------------------------------------------------

void write_text(yaml::Writer& writer, std::string_view key, const std::string& text) {
  writer.key(key);
  writer.string(text);
}

// One shared setting: a text as it is; an absent optional one as null, or not at all.
struct WriteSetting {
  yaml::Writer& writer;

  void operator()(std::string_view key, kind::connection::WhenAbsent,
                  const std::string& text) const {
    write_text(writer, key, text);
  }
  void operator()(std::string_view key, kind::connection::WhenAbsent when,
                  const std::optional<std::string>& text) const {
    if (!text && when == kind::connection::WhenAbsent::omit) return;
    writer.key(key);
    if (text) {
      writer.string(*text);
    } else {
      writer.null();
    }
  }
  void operator()(std::string_view key, kind::connection::WhenAbsent when,
                  const std::optional<duration::Duration>& span) const {
    if (!span && when == kind::connection::WhenAbsent::omit) return;
    writer.key(key);
    if (span) {
      duration::write_duration(writer, *span);
    } else {
      writer.null();
    }
  }
};

struct Write {
  yaml::Writer& writer;

  void operator()(const ResolvedConnection::Dbt& dbt) const {
    const WriteSetting setting{writer};
    kind::connection::dbt_settings(setting, dbt);
    setting("dbtCloudCredentialsFile", kind::connection::WhenAbsent::null,
            dbt.dbt_cloud_credentials_file);
  }
  void operator()(const ResolvedConnection::BigQuery& bq) const {
    kind::connection::bigquery_settings(WriteSetting{writer}, bq);
  }
  void operator()(const ResolvedConnection::DuckDb& duckdb) const {
    kind::connection::duckdb_settings(WriteSetting{writer}, duckdb);
  }
  void operator()(const ResolvedConnection::Snowflake& sf) const {
    kind::connection::snowflake_settings(WriteSetting{writer}, sf);
  }
};

// --- Opening ---------------------------------------------------------------------------------

using Opened = std::expected<std::unique_ptr<Connection>, ConnectionError>;

struct Open {
  // Stands in for an absent compiled time-out.
  const duration::Duration& default_timeout;

  Opened operator()(const ResolvedConnection::Dbt& dbt) const {
    return connect_dbt_profile(dbt.profile, dbt.target, dbt.profiles_dir);
  }
  Opened operator()(const ResolvedConnection::BigQuery& bq) const {
    auto opened = bigquery::BigQueryConnection::from_resolved(
        bq.project, bq.dataset, bq.execution_project, bq.method, bq.keyfile,
        bq.timeout ? *bq.timeout : default_timeout, bq.identity_env ? &*bq.identity_env : nullptr);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return std::move(*opened);
  }
  Opened operator()(const ResolvedConnection::DuckDb& duckdb) const {
    return duckdb::open_duckdb(duckdb.path);
  }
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

std::string_view ResolvedConnection::type_text() const {
  return kind::connection::connection_types[variant.index()];
}

const std::string& ResolvedConnection::name() const {
  return std::visit([](const auto& v) -> const std::string& { return v.name; }, variant);
}

const std::optional<subprocess::EnvMap>& ResolvedConnection::identity_env() const {
  return std::visit(
      [](const auto& v) -> const std::optional<subprocess::EnvMap>& { return v.identity_env; },
      variant);
}

void ResolvedConnection::serialize(yaml::Writer& writer) const {
  writer.begin_mapping();
  write_text(writer, "type", std::string(type_text()));
  write_text(writer, "name", name());
  std::visit(Write{writer}, variant);
  writer.end_mapping();
}

Opened ResolvedConnection::connect(std::chrono::nanoseconds default_timeout) const {
  const duration::Duration fallback = duration::Duration::from_nanos(default_timeout);
  return std::visit(Open{fallback}, variant);
}

// The tag is any scalar's text: unlike a Connection document, a compiled file never names the
// variant by its position.
Read<ResolvedConnection> read_resolved_connection(const Value& value) {
  return kind::connection::read_connection_record<ResolvedConnection>(
      value, "internally tagged enum ResolvedConnection", yaml::TagForm::any_scalar, true,
      {read_dbt, read_bigquery, read_duckdb, read_snowflake});
}

}  // namespace vesk::runtime::warehouse
