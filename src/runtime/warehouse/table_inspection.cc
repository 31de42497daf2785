#include "runtime/warehouse/table_inspection.h"

#include <variant>

#include "runtime/warehouse/bigquery/table_inspection.h"

namespace vesk::runtime::warehouse {

// The warehouses that answer inspection.
std::unique_ptr<TableInspection> table_inspection(const ResolvedConnection& connection) {
  if (const auto* settings = std::get_if<ResolvedConnection::BigQuery>(&connection.variant)) {
    return std::make_unique<bigquery::BigQueryTableInspection>(settings->project, settings->dataset,
                                                               settings->location);
  }
  return nullptr;
}

}  // namespace vesk::runtime::warehouse
