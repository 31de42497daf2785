#pragma once

#include <string>
#include <string_view>

#include "runtime/log_export/export_table.h"
#include "runtime/warehouse/sql_dialect.h"

namespace vesk::runtime::log_export {

// The statement that moves the rows of the staging table "_staging_{table}" into the target
// table `table`, both in `dataset`, inserting only the rows whose key (the table's key columns)
// the target does not hold yet, so that sending a row twice never duplicates it: the warehouse's
// own statement (`dialect.insert_missing_rows`, the dialect of its connection). Never fails; the
// table names are the fixed log table names.
std::string build_merge_sql(const warehouse::SqlDialect& dialect, std::string_view dataset,
                            ExportTable table);

// "_staging_{table}": the table that the connection's load fills with the rows of one export.
std::string staging_table_name(ExportTable table);

}  // namespace vesk::runtime::log_export
