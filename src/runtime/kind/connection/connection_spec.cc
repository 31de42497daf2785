#include "runtime/kind/connection/connection_spec.h"

#include <fmt/format.h>

#include <utility>

#include "runtime/duration/duration_yaml.h"
#include "runtime/kind/connection/connection_variant.h"

namespace vesk::runtime::kind::connection {
namespace {

namespace yaml = platform::yaml;
using duration::read_duration;
using yaml::optional;
using yaml::Read;
using yaml::read_string;
using yaml::required;
using yaml::Value;

constexpr bool kPositional = true;

Read<DbtCloudSpec> read_dbt_cloud(const Value& value) {
  constexpr std::string_view expected = "struct DbtCloudSpec";
  if (value.is_sequence() && value.size() == 0) {
    return std::unexpected(value.error_at_end(
        yaml::Error::InvalidLength{0, fmt::format("{} with 1 element", expected)}));
  }
  DbtCloudSpec spec;
  auto status = yaml::read_record(value, expected,
                                  {optional("credentialsFile", spec.credentials_file, read_string)},
                                  kPositional);
  if (!status) return std::unexpected(std::move(status.error()));
  return spec;
}

Read<ConnectionSpec> read_dbt(const Value& body) {
  auto spec = record_holding<ConnectionSpec, ConnectionSpec::Dbt>();
  auto& dbt = std::get<ConnectionSpec::Dbt>(spec.variant);
  auto status = yaml::read_record(body, "struct variant ConnectionSpec::Dbt",
                                  {
                                      required("profile", dbt.profile, read_string),
                                      optional("target", dbt.target, read_string),
                                      optional("profilesDir", dbt.profiles_dir, read_string),
                                      optional("dbtCloud", dbt.dbt_cloud, read_dbt_cloud),
                                      optional("identity", dbt.identity, read_string),
                                  },
                                  kPositional);
  if (!status) return std::unexpected(std::move(status.error()));
  return spec;
}

Read<ConnectionSpec> read_bigquery(const Value& body) {
  auto spec = record_holding<ConnectionSpec, ConnectionSpec::BigQuery>();
  auto& bq = std::get<ConnectionSpec::BigQuery>(spec.variant);
  auto status =
      yaml::read_record(body, "struct variant ConnectionSpec::BigQuery",
                        {
                            required("project", bq.project, read_string),
                            required("dataset", bq.dataset, read_string),
                            optional("executionProject", bq.execution_project, read_string),
                            optional("method", bq.method, read_string),
                            optional("keyfile", bq.keyfile, read_string),
                            optional("timeout", bq.timeout, read_duration),
                            optional("location", bq.location, read_string),
                            optional("identity", bq.identity, read_string),
                        },
                        kPositional);
  if (!status) return std::unexpected(std::move(status.error()));
  return spec;
}

Read<ConnectionSpec> read_duckdb(const Value& body) {
  auto spec = record_holding<ConnectionSpec, ConnectionSpec::DuckDb>();
  auto& duckdb = std::get<ConnectionSpec::DuckDb>(spec.variant);
  auto status = yaml::read_record(body, "struct variant ConnectionSpec::DuckDb",
                                  {
                                      required("path", duckdb.path, read_string),
                                      optional("identity", duckdb.identity, read_string),
                                  },
                                  kPositional);
  if (!status) return std::unexpected(std::move(status.error()));
  return spec;
}

Read<ConnectionSpec> read_snowflake(const Value& body) {
  auto spec = record_holding<ConnectionSpec, ConnectionSpec::Snowflake>();
  auto& sf = std::get<ConnectionSpec::Snowflake>(spec.variant);
  auto status = yaml::read_record(body, "struct variant ConnectionSpec::Snowflake",
                                  {
                                      required("account", sf.account, read_string),
                                      required("user", sf.user, read_string),
                                      required("database", sf.database, read_string),
                                      required("schema", sf.schema, read_string),
                                      required("warehouse", sf.warehouse, read_string),
                                      optional("role", sf.role, read_string),
                                      required("privateKeyPath", sf.private_key_path, read_string),
                                      optional("timeout", sf.timeout, read_duration),
                                      optional("identity", sf.identity, read_string),
                                  },
                                  kPositional);
  if (!status) return std::unexpected(std::move(status.error()));
  return spec;
}

// The same test for every key, so that each key's message is built in one place.
std::expected<void, KindError> reject_empty_if_given(std::string_view key,
                                                     const std::optional<std::string>& value) {
  if (!value) return {};
  return reject_empty(key, *value);
}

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
    if (auto ok = reject_empty("database", sf.database); !ok) return ok;
    if (auto ok = reject_empty("schema", sf.schema); !ok) return ok;
    if (auto ok = reject_empty("warehouse", sf.warehouse); !ok) return ok;
    if (auto ok = reject_empty_if_given("role", sf.role); !ok) return ok;
    return reject_empty("privateKeyPath", sf.private_key_path);
  }
};

}  // namespace

std::string_view ConnectionSpec::type_text() const { return connection_types[variant.index()]; }

const std::optional<std::string>& ConnectionSpec::identity() const {
  return std::visit([](const auto& v) -> const std::optional<std::string>& { return v.identity; },
                    variant);
}

std::expected<void, KindError> ConnectionSpec::validate() const {
  return std::visit(Validate{}, variant);
}

std::expected<void, KindError> reject_empty(std::string_view key, std::string_view value) {
  if (!value.empty()) return {};
  return std::unexpected(
      KindError{KindError::InvalidSpec{"Connection", fmt::format("{} must not be empty", key)}});
}

Read<ConnectionSpec> read_connection_spec(const Value& value) {
  return read_connection_record<ConnectionSpec>(
      value, "internally tagged enum ConnectionSpec", yaml::TagForm::string_or_index, kPositional,
      {read_dbt, read_bigquery, read_duckdb, read_snowflake});
}

}  // namespace vesk::runtime::kind::connection
