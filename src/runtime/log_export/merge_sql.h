#pragma once

#include <string>
#include <string_view>

#include "platform/sql/dialect.h"
#include "runtime/log_export/export_table.h"

namespace vesk::runtime::log_export {

// The statement that moves the rows of the staging table "_staging_{table}" into the target
// table `table`, both in `dataset`, inserting only the rows whose key (the table's key columns)
// the target does not hold yet, so that sending a row twice never duplicates it. In the dialect
// of the warehouse:
// - BigQuery: MERGE `{dataset}.{table}` T USING `{dataset}._staging_{table}` S ON T.`k` = S.`k`
//   AND ... WHEN NOT MATCHED THEN INSERT ROW, the dataset escaped for a quoted identifier
//   (backslash escapes: BigQuery knows no doubled backtick).
// - DuckDB: INSERT INTO "{dataset}"."{table}" BY NAME SELECT * FROM "{dataset}"."_staging_{table}"
//   AS S WHERE NOT EXISTS (SELECT 1 FROM "{dataset}"."{table}" AS T WHERE T."k" = S."k" AND ...):
//   columns match by name, so the target's columns may stand in any order. Names are written as
//   the DuckDB load writes them: each in double quotes with '"' doubled, the table alone for an
//   empty dataset.
// - Snowflake: the same, reading each column from the staging table's one VARIANT column `data`
//   (S.data:"column", keys compared as text) into the target's columns named one by one.
// Never fails; the table names are the fixed log table names.
std::string build_merge_sql(platform::sql::Dialect dialect, std::string_view dataset,
                            ExportTable table);

// "_staging_{table}": the table that the connection's load fills with the rows of one export.
std::string staging_table_name(ExportTable table);

}  // namespace vesk::runtime::log_export
