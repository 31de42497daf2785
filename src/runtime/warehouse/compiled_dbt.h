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
#include "runtime/warehouse/table_inspection.h"

namespace vesk::runtime::warehouse {

// "dbt": a connection through a profile of the dbt profiles file, as compiled into an asset.
struct CompiledDbt {
  std::string name;
  std::string profile;
  std::optional<std::string> target{};        // absent: the profile's default target
  std::optional<std::string> profiles_dir{};  // absent: the default location
  // The dbt Cloud credentials file, as written ("~" not expanded); absent: no dbt Cloud.
  std::optional<std::string> dbt_cloud_credentials_file{};
  std::optional<subprocess::EnvMap> identity_env{};

  bool operator==(const CompiledDbt&) const = default;

  using Spec = kind::connection::ConnectionSpec::Dbt;
  static constexpr std::string_view record = "struct variant ResolvedConnection::Dbt";
  template <class Visit, class... Records>
  static void settings(Visit&& visit, Records&... records) {
    kind::connection::dbt_settings(visit, records...);
  }

  // Reads "profiles.yml" anew (in `profiles_dir` when given, else the default location) and opens
  // the output of `target` or the profile's default target: connect_dbt_profile. The default
  // time-out plays no part.
  std::expected<std::unique_ptr<Connection>, ConnectionError> connect(
      const duration::Duration& default_timeout) const;
  // None, whatever warehouse the profile points at: the queries need the compiled connection's
  // own settings.
  std::unique_ptr<TableInspection> table_inspection() const;
};

}  // namespace vesk::runtime::warehouse
