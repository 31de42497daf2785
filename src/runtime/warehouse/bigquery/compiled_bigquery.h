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

namespace vesk::runtime::warehouse::bigquery {

// "bigquery": the BigQuery REST interface, as compiled into an asset.
struct CompiledBigQuery {
  std::string name;
  std::string project;
  std::string dataset;
  std::optional<std::string> execution_project{};  // runs the queries in place of `project`
  std::optional<std::string> method{};             // authentication method
  std::optional<std::string> keyfile{};            // service-account key file
  std::optional<duration::Duration> timeout{};     // absent: the default given to connect()
  std::optional<std::string> location{};           // kept for inspection; unused by the client
  std::optional<subprocess::EnvMap> identity_env{};

  bool operator==(const CompiledBigQuery&) const = default;

  using Spec = kind::connection::ConnectionSpec::BigQuery;
  static constexpr std::string_view record = "struct variant ResolvedConnection::BigQuery";
  template <class Visit, class... Records>
  static void settings(Visit&& visit, Records&... records) {
    kind::connection::bigquery_settings(visit, records...);
  }
  static constexpr std::string_view dbt_adapter = "bigquery";

  // A BigQueryConnection (BigQueryConnection::from_resolved) with the compiled project, dataset,
  // execution project, method, keyfile and time-out (else `default_timeout`), and `identity_env`
  // when present; an unknown method or a service account without keyfile fails there.
  std::expected<std::unique_ptr<Connection>, ConnectionError> connect(
      const duration::Duration& default_timeout) const;
  // BigQueryTableInspection on the project, dataset and location.
  std::unique_ptr<TableInspection> table_inspection() const;
  // open_bigquery_output.
  static std::expected<std::unique_ptr<Connection>, ConnectionError> open_dbt_output(
      const dbt_profile::AdapterConfig& output);
};

}  // namespace vesk::runtime::warehouse::bigquery
