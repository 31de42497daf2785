/*
 * Turns the BigQuery settings compiled into an asset into a connection or a table inspection, and
 * opens dbt outputs, by forwarding to the code that builds each.
 */
#include "runtime/warehouse/bigquery/compiled_bigquery.h"

#include <utility>

#include "runtime/warehouse/bigquery/bigquery_connection.h"
#include "runtime/warehouse/bigquery/table_inspection.h"

namespace vesk::runtime::warehouse::bigquery {

std::expected<std::unique_ptr<Connection>, ConnectionError> CompiledBigQuery::connect(
    const duration::Duration& default_timeout) const {
  // A time-out compiled into the asset wins over the default. The environment is lent as a
  // pointer, null when absent, and from_resolved copies it.
  auto opened = BigQueryConnection::from_resolved(project, dataset, execution_project, method,
                                                  keyfile, timeout ? *timeout : default_timeout,
                                                  identity_env ? &*identity_env : nullptr);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Moving the pointer out converts it to the base class that the return type holds.
  return std::move(*opened);
}

std::unique_ptr<TableInspection> CompiledBigQuery::table_inspection() const {
  return std::make_unique<BigQueryTableInspection>(project, dataset, location);
}

std::expected<std::unique_ptr<Connection>, ConnectionError> CompiledBigQuery::open_dbt_output(
    const dbt_profile::AdapterConfig& output) {
  return open_bigquery_output(output);
}

}  // namespace vesk::runtime::warehouse::bigquery
