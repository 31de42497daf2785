#include "runtime/warehouse/connect_dbt.h"

#include <filesystem>
#include <utility>

#include "runtime/warehouse/bigquery/bigquery_connection.h"
#include "runtime/warehouse/dbt_profile/dbt_profile_error.h"
#include "runtime/warehouse/duckdb/duckdb_connection.h"
#include "runtime/warehouse/require_str.h"
#include "runtime/warehouse/snowflake/snowflake_connection.h"

namespace vesk::runtime::warehouse {

std::expected<std::unique_ptr<Connection>, ConnectionError> connect_dbt_output(
    const dbt_profile::AdapterConfig& output) {
  if (output.adapter_type == "duckdb") {
    auto path = require_str(output.fields, "path");
    if (!path) return std::unexpected(std::move(path.error()));
    return duckdb::open_duckdb(std::move(*path));
  }
  if (output.adapter_type == "bigquery") return bigquery::open_bigquery_output(output);
  if (output.adapter_type == "snowflake") return snowflake::open_snowflake_output(output);
  return std::unexpected(ConnectionError{ConnectionError::UnsupportedAdapter{output.adapter_type}});
}

std::expected<std::unique_ptr<Connection>, ConnectionError> connect_dbt_profile(
    const std::string& profile, const std::optional<std::string>& target,
    const std::optional<std::string>& profiles_dir) {
  const auto auth_failed = [](const dbt_profile::DbtProfileError& error) {
    return std::unexpected(ConnectionError{ConnectionError::AuthFailed{error.to_string()}});
  };
  auto file = profiles_dir ? dbt_profile::DbtProfilesFile::load(
                                 std::filesystem::path(*profiles_dir) / "profiles.yml")
                           : dbt_profile::DbtProfilesFile::load_default();
  if (!file) return auth_failed(file.error());
  auto output = file->resolve(profile, target);
  if (!output) return auth_failed(output.error());
  return connect_dbt_output(output->get());
}

}  // namespace vesk::runtime::warehouse
