#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/duration/duration.h"
#include "runtime/kind/connection/connection_settings.h"
#include "runtime/kind/connection/connection_spec.h"
#include "runtime/subprocess/env_map.h"
#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/dbt_profile/dbt_profiles_file.h"
#include "runtime/warehouse/table_inspection.h"

namespace vesk::runtime::warehouse::duckdb {

// "duckdb": the duckdb command-line program, as compiled into an asset.
struct CompiledDuckDb {
  std::string name;
  std::string path;  // database path handed to the program
  std::optional<subprocess::EnvMap> identity_env{};

  bool operator==(const CompiledDuckDb&) const = default;

  using Spec = kind::connection::ConnectionSpec::DuckDb;
  static constexpr std::string_view record = "struct variant ResolvedConnection::DuckDb";
  template <class Visit, class... Records>
  static void settings(Visit&& visit, Records&... records) {
    kind::connection::duckdb_settings(visit, records...);
  }
  static constexpr std::string_view dbt_adapter = "duckdb";

  // A DuckDbConnection on `path` (not checked); never fails.
  std::expected<std::unique_ptr<Connection>, ConnectionError> connect(
      const duration::Duration& default_timeout) const;
  // None.
  std::unique_ptr<TableInspection> table_inspection() const;
  // The database at the output's text "path" (MissingField "path" when it is absent or not text).
  static std::expected<std::unique_ptr<Connection>, ConnectionError> open_dbt_output(
      const dbt_profile::AdapterConfig& output);
};

}  // namespace vesk::runtime::warehouse::duckdb
