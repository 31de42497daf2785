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

namespace vesk::runtime::warehouse::snowflake {

// "snowflake": the Snowflake SQL interface with key-pair authentication, as compiled into an
// asset.
struct CompiledSnowflake {
  std::string name;
  std::string account;
  std::string user;
  std::string database{};
  std::string schema{};
  std::string warehouse{};
  std::optional<std::string> role{};
  std::string private_key_path{};
  std::optional<duration::Duration> timeout{};  // absent: the default given to connect()
  std::optional<subprocess::EnvMap> identity_env{};

  bool operator==(const CompiledSnowflake&) const = default;

  using Spec = kind::connection::ConnectionSpec::Snowflake;
  static constexpr std::string_view record = "struct variant ResolvedConnection::Snowflake";
  template <class Visit, class... Records>
  static void settings(Visit&& visit, Records&... records) {
    kind::connection::snowflake_settings(visit, records...);
  }
  static constexpr std::string_view dbt_adapter = "snowflake";

  // A SnowflakeConnection with the compiled settings and time-out, else `default_timeout` (so it
  // always has one); never fails, and the key file is not read here.
  std::expected<std::unique_ptr<Connection>, ConnectionError> connect(
      const duration::Duration& default_timeout) const;
  // None.
  std::unique_ptr<TableInspection> table_inspection() const;
  // open_snowflake_output.
  static std::expected<std::unique_ptr<Connection>, ConnectionError> open_dbt_output(
      const dbt_profile::AdapterConfig& output);
};

}  // namespace vesk::runtime::warehouse::snowflake
