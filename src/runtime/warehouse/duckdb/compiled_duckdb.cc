/*
 * A compiled asset supplies its stored path and a dbt output its "path" field, and both end in
 * open_duckdb, which cannot fail, so an error can come only from reading the dbt field.
 */
#include "runtime/warehouse/duckdb/compiled_duckdb.h"

#include <utility>

#include "runtime/warehouse/dbt_profile/output_fields.h"
#include "runtime/warehouse/duckdb/duckdb_connection.h"

namespace vesk::runtime::warehouse::duckdb {

// The default timeout is ignored, because the connection puts no time limit on the program.
std::expected<std::unique_ptr<Connection>, ConnectionError> CompiledDuckDb::connect(
    const duration::Duration&) const {
  return open_duckdb(path);
}

std::unique_ptr<TableInspection> CompiledDuckDb::table_inspection() const { return nullptr; }

std::expected<std::unique_ptr<Connection>, ConnectionError> CompiledDuckDb::open_dbt_output(
    const dbt_profile::AdapterConfig& output) {
  auto database = dbt_profile::require_str(output.fields, "path");
  if (!database) return std::unexpected(std::move(database.error()));
  return open_duckdb(std::move(*database));
}

}  // namespace vesk::runtime::warehouse::duckdb
