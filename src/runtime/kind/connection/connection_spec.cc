/*
 * Reads the spec of a Connection from YAML and checks its texts. Reading goes from
 * read_connection_spec through the tag to one of four small readers; each hands read_variant the
 * function that walks its warehouse's shared settings, from which the list of fields is built.
 * Validation is a separate pass over a finished spec: it visits the variant held and stops at the
 * first text refused.
 */
#include "runtime/kind/connection/connection_spec.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/duration/duration_yaml.h"
#include "runtime/kind/connection/connection_settings.h"
#include "runtime/kind/connection/connection_variant.h"
#include "runtime/kind/connection/snowflake_session_name.h"

namespace vesk::runtime::kind::connection {
namespace {

namespace yaml = platform::yaml;
using duration::read_duration;
using yaml::optional;
using yaml::Read;
using yaml::read_string;
using yaml::required;
using yaml::Value;

// Given both to the tagged reader and to read_record, so the sequence form is accepted at both
// levels. The order in which fields are listed is therefore part of the document format.
constexpr bool positional = true;

// The one message of a text that names nothing, whichever test found it.
KindError must_not_be_empty(std::string_view key) {
  return KindError{KindError::InvalidSpec{"Connection", fmt::format("{} must not be empty", key)}};
}

Read<DbtCloudSpec> read_dbt_cloud(const Value& value) {
  constexpr std::string_view expected = "struct DbtCloudSpec";
  // The one field is optional and could be left off the end of a sequence, so an empty sequence
  // needs this test of its own, made before read_record.
  if (value.is_sequence() && value.size() == 0) {
    return std::unexpected(value.error_at_end(
        yaml::Error::InvalidLength{0, fmt::format("{} with 1 element", expected)}));
  }
  DbtCloudSpec spec;
  auto status = yaml::read_record(value, expected,
                                  {optional("credentialsFile", spec.credentials_file, read_string)},
                                  positional);
  if (!status) return std::unexpected(std::move(status.error()));
  return spec;
}

// The field of one shared setting in a spec: a text is required, an optional one may be absent.
struct SpecField {
  // Held by reference: the vector belongs to read_variant, and the const call operators can still
  // add to it.
  std::vector<yaml::Field>& fields;

  // The member's type alone picks the overload, so turning a std::string member into an optional
  // one also makes its key optional in documents. WhenAbsent tells how a compiled file is written
  // and has no effect on reading.
  void operator()(std::string_view key, WhenAbsent, std::string& member) const {
    fields.push_back(required(key, member, read_string));
  }
  void operator()(std::string_view key, WhenAbsent, std::optional<std::string>& member) const {
    fields.push_back(optional(key, member, read_string));
  }
  void operator()(std::string_view key, WhenAbsent,
                  std::optional<duration::Duration>& member) const {
    fields.push_back(optional(key, member, read_duration));
  }
};

// Reads one variant's body: its shared settings (`settings` walks them), then the fields of a
// spec alone, the last of them `identity`.
template <class Variant, class Settings>
Read<ConnectionSpec> read_variant(const Value& body, std::string_view expected, Settings settings) {
  // The fields are tied to members of `variant` and filled only by read_record, so `spec` must
  // stay where it is until that call is over.
  auto spec = record_holding<ConnectionSpec, Variant>();
  auto& variant = std::get<Variant>(spec.variant);
  std::vector<yaml::Field> fields;
  settings(SpecField{fields}, variant);
  // Pushed after the shared settings and before identity, so a dbt spec written as a sequence
  // runs: tag, profile, target, profilesDir, dbtCloud, identity.
  if constexpr (std::is_same_v<Variant, ConnectionSpec::Dbt>) {
    fields.push_back(optional("dbtCloud", variant.dbt_cloud, read_dbt_cloud));
  }
  fields.push_back(optional("identity", variant.identity, read_string));
  auto status = yaml::read_record(body, expected, fields, positional);
  if (!status) return std::unexpected(std::move(status.error()));
  return spec;
}

// The settings walkers are function templates and cannot be passed by name alone, so each reader
// wraps its own in a generic lambda.
Read<ConnectionSpec> read_dbt(const Value& body) {
  return read_variant<ConnectionSpec::Dbt>(
      body, "struct variant ConnectionSpec::Dbt",
      [](const auto& field, auto& dbt) { dbt_settings(field, dbt); });
}

Read<ConnectionSpec> read_bigquery(const Value& body) {
  return read_variant<ConnectionSpec::BigQuery>(
      body, "struct variant ConnectionSpec::BigQuery",
      [](const auto& field, auto& bq) { bigquery_settings(field, bq); });
}

Read<ConnectionSpec> read_duckdb(const Value& body) {
  return read_variant<ConnectionSpec::DuckDb>(
      body, "struct variant ConnectionSpec::DuckDb",
      [](const auto& field, auto& duckdb) { duckdb_settings(field, duckdb); });
}

// In the sequence form `role`, though optional, stands before the required privateKeyPath, so it
// needs a place there, null if not wanted.
Read<ConnectionSpec> read_snowflake(const Value& body) {
  return read_variant<ConnectionSpec::Snowflake>(
      body, "struct variant ConnectionSpec::Snowflake",
      [](const auto& field, auto& sf) { snowflake_settings(field, sf); });
}

// The same test for every key, so that each key's message is built in one place.
std::expected<void, KindError> reject_empty_if_given(std::string_view key,
                                                     const std::optional<std::string>& value) {
  if (!value) return {};
  return reject_empty(key, *value);
}

// A Snowflake session's database, schema, warehouse and role each name an object
// (snowflake_session_name_problem).
std::expected<void, KindError> reject_bad_name(std::string_view key, std::string_view name) {
  // The helper returns a finished message or nothing, so the key is not added again here.
  auto problem = snowflake_session_name_problem(key, name);
  if (!problem) return {};
  return std::unexpected(KindError{KindError::InvalidSpec{"Connection", std::move(*problem)}});
}

// One overload stands for each variant and there is no catch-all, so a new warehouse in
// ConnectionSpec does not compile until its checks are written. The order of the tests decides
// which error is reported when several texts are bad.
struct Validate {
  std::expected<void, KindError> operator()(const ConnectionSpec::Dbt& dbt) const {
    return reject_empty("profile", dbt.profile);
  }
  std::expected<void, KindError> operator()(const ConnectionSpec::BigQuery& bq) const {
    if (auto ok = reject_empty("project", bq.project); !ok) return ok;
    if (auto ok = reject_empty("dataset", bq.dataset); !ok) return ok;
    return reject_empty_if_given("executionProject", bq.execution_project);
  }
  std::expected<void, KindError> operator()(const ConnectionSpec::DuckDb& duckdb) const {
    return reject_empty("path", duckdb.path);
  }
  std::expected<void, KindError> operator()(const ConnectionSpec::Snowflake& sf) const {
    if (auto ok = reject_empty("account", sf.account); !ok) return ok;
    if (auto ok = reject_empty("user", sf.user); !ok) return ok;
    // From here to role the stricter name test applies: a schema of one space is refused, while a
    // user of one space passes.
    if (auto ok = reject_bad_name("database", sf.database); !ok) return ok;
    if (auto ok = reject_bad_name("schema", sf.schema); !ok) return ok;
    if (auto ok = reject_bad_name("warehouse", sf.warehouse); !ok) return ok;
    if (sf.role) {
      if (auto ok = reject_bad_name("role", *sf.role); !ok) return ok;
    }
    return reject_empty("privateKeyPath", sf.private_key_path);
  }
};

}  // namespace

// Relies on connection_types following the order of the variant's alternatives: a DuckDb has index
// 2, which gives "duckdb".
std::string_view ConnectionSpec::type_text() const { return connection_types[variant.index()]; }

// The lambda's return type must be spelled out; without it the lambda would return a copy, and the
// reference handed to the caller would dangle.
const std::optional<std::string>& ConnectionSpec::identity() const {
  return std::visit([](const auto& v) -> const std::optional<std::string>& { return v.identity; },
                    variant);
}

bool ConnectionSpec::ignores_identity() const {
  return std::holds_alternative<DuckDb>(variant) || std::holds_alternative<Snowflake>(variant);
}

std::expected<void, KindError> ConnectionSpec::validate() const {
  return std::visit(Validate{}, variant);
}

std::expected<void, KindError> reject_empty(std::string_view key, std::string_view value) {
  if (!value.empty()) return {};
  return std::unexpected(must_not_be_empty(key));
}

// The tag's index picks from this array, so the readers must follow connection_types: "bigquery"
// or 1 runs read_bigquery. They all have the same type, so a swapped pair would still compile.
Read<ConnectionSpec> read_connection_spec(const Value& value) {
  return read_connection_record<ConnectionSpec>(
      value, "internally tagged enum ConnectionSpec", yaml::TagForm::string_or_index, positional,
      {read_dbt, read_bigquery, read_duckdb, read_snowflake});
}

}  // namespace vesk::runtime::kind::connection
