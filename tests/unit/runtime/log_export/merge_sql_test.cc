/*
 * Pins the SQL text that build_merge_sql produces for BigQuery, DuckDB and Snowflake. Each
 * statement takes rows from a staging table, `_staging_` plus the table's name in the same
 * dataset, and inserts those whose key the target lacks. The dialect decides the form of the
 * statement, the quoting and how staged columns are read, while the table supplies the columns and
 * the key. Texts are compared exactly, so even a change in spacing fails.
 */
#include "runtime/log_export/merge_sql.h"

#include <gtest/gtest.h>

#include "runtime/warehouse/bigquery/sql_dialect.h"
#include "runtime/warehouse/duckdb/sql_dialect.h"
#include "runtime/warehouse/snowflake/sql_dialect.h"

namespace vesk::runtime::log_export {
namespace {

using Id = ExportTable::Id;

// The keys here have two columns joined with AND, so a row counts as present only when both match:
// a target row for execution x1 in one stage does not hold back x1 in another. Rows already
// present are skipped and not updated.
TEST(BuildMergeSql, EachDialectInsertsOnlyRowsWhoseKeyTheTargetLacks) {
  struct Row {
    const char* name;
    const warehouse::SqlDialect* dialect;
    // The name before quoting. BigQuery puts dataset and table inside one pair of backticks,
    // whereas the other two quote each part by itself. Snowflake folds an unquoted logs to "LOGS",
    // while "l", given with its quotes, keeps its case.
    const char* dataset;
    Id table;
    // Escapes are doubled by the C++ literal. In the BigQuery escaping row a line break in the
    // dataset comes out as two characters, a backslash and an n; in DuckDB my"ds becomes "my""ds".
    const char* sql;
  };
  // DuckDB's BY NAME pairs columns by name, so SELECT * does not depend on the staging table's
  // column order. Snowflake's staging table keeps each row in one data column, and a path into it
  // such as S.data:"stage" yields a VARIANT. The key comparison therefore casts to STRING, while
  // the select list leaves the conversion to the insert.
  const Row rows[] = {
      // Every column named, in the insert's list and its values: nothing lands by position.
      {"bigquery_sync_logs", &warehouse::bigquery::dialect(), "logs", Id::sync_logs,
       "MERGE `logs.sync_logs` T USING `logs._staging_sync_logs` S ON T.`execution_id` = "
       "S.`execution_id` AND T.`stage` = S.`stage` WHEN NOT MATCHED THEN INSERT (`execution_id`, "
       "`stage`, `asset_name`, `sync_type`, `started_at`, `finished_at`, `exit_code`, "
       "`stdout_path`, `stderr_path`, `date`) VALUES (S.`execution_id`, S.`stage`, "
       "S.`asset_name`, S.`sync_type`, S.`started_at`, S.`finished_at`, S.`exit_code`, "
       "S.`stdout_path`, S.`stderr_path`, S.`date`)"},
      {"bigquery_evaluate_logs", &warehouse::bigquery::dialect(), "logs", Id::evaluate_logs,
       "MERGE `logs.evaluate_logs` T USING `logs._staging_evaluate_logs` S ON "
       "T.`evaluation_id` = S.`evaluation_id` AND T.`condition_name` = S.`condition_name` WHEN "
       "NOT MATCHED THEN INSERT (`evaluation_id`, `condition_name`, `asset_name`, "
       "`condition_type`, `started_at`, `finished_at`, `result`, `detail`, `date`) VALUES "
       "(S.`evaluation_id`, S.`condition_name`, S.`asset_name`, S.`condition_type`, "
       "S.`started_at`, S.`finished_at`, S.`result`, S.`detail`, S.`date`)"},
      // BigQuery has no doubled-backtick escape: every quote and backslash gets a backslash.
      {"bigquery_escapes_the_dataset", &warehouse::bigquery::dialect(), "a`b\\c'd\"e\nf",
       Id::sync_evaluations,
       "MERGE `a\\`b\\\\c\\'d\\\"e\\nf.sync_evaluations` T USING "
       "`a\\`b\\\\c\\'d\\\"e\\nf._staging_sync_evaluations` S ON T.`execution_id` = "
       "S.`execution_id` AND T.`evaluation_id` = S.`evaluation_id` WHEN NOT MATCHED THEN INSERT "
       "(`execution_id`, `evaluation_id`) VALUES (S.`execution_id`, S.`evaluation_id`)"},
      {"duckdb_by_name", &warehouse::duckdb::dialect(), "main", Id::sync_logs,
       "INSERT INTO \"main\".\"sync_logs\" BY NAME SELECT * FROM \"main\".\"_staging_sync_logs\" "
       "AS S WHERE NOT EXISTS (SELECT 1 FROM \"main\".\"sync_logs\" AS T WHERE "
       "T.\"execution_id\" = S.\"execution_id\" AND T.\"stage\" = S.\"stage\")"},
      {"duckdb_doubles_quotes", &warehouse::duckdb::dialect(), "my\"ds", Id::sync_evaluations,
       "INSERT INTO \"my\"\"ds\".\"sync_evaluations\" BY NAME SELECT * FROM "
       "\"my\"\"ds\".\"_staging_sync_evaluations\" AS S WHERE NOT EXISTS (SELECT 1 FROM "
       "\"my\"\"ds\".\"sync_evaluations\" AS T WHERE T.\"execution_id\" = S.\"execution_id\" AND "
       "T.\"evaluation_id\" = S.\"evaluation_id\")"},
      // As the load does, an empty dataset names the table alone.
      {"duckdb_without_dataset", &warehouse::duckdb::dialect(), "", Id::sync_evaluations,
       "INSERT INTO \"sync_evaluations\" BY NAME SELECT * FROM \"_staging_sync_evaluations\" AS S "
       "WHERE NOT EXISTS (SELECT 1 FROM \"sync_evaluations\" AS T WHERE T.\"execution_id\" = "
       "S.\"execution_id\" AND T.\"evaluation_id\" = S.\"evaluation_id\")"},
      // Snowflake resolves the dataset as it resolves any name; the table names stay as they are,
      // so the tables of earlier exports are found.
      {"snowflake_reads_the_data_column", &warehouse::snowflake::dialect(), "logs",
       Id::sync_evaluations,
       "INSERT INTO \"LOGS\".\"sync_evaluations\" (\"execution_id\", \"evaluation_id\") SELECT "
       "S.data:\"execution_id\", S.data:\"evaluation_id\" FROM "
       "\"LOGS\".\"_staging_sync_evaluations\" AS S WHERE NOT EXISTS (SELECT 1 FROM "
       "\"LOGS\".\"sync_evaluations\" AS T WHERE T.\"execution_id\" = "
       "S.data:\"execution_id\"::STRING AND T.\"evaluation_id\" = "
       "S.data:\"evaluation_id\"::STRING)"},
      {"snowflake_names_every_column", &warehouse::snowflake::dialect(), "\"l\"", Id::evaluate_logs,
       "INSERT INTO \"l\".\"evaluate_logs\" (\"evaluation_id\", \"condition_name\", "
       "\"asset_name\", \"condition_type\", \"started_at\", \"finished_at\", \"result\", "
       "\"detail\", \"date\") SELECT S.data:\"evaluation_id\", S.data:\"condition_name\", "
       "S.data:\"asset_name\", S.data:\"condition_type\", S.data:\"started_at\", "
       "S.data:\"finished_at\", S.data:\"result\", S.data:\"detail\", S.data:\"date\" FROM "
       "\"l\".\"_staging_evaluate_logs\" AS S WHERE NOT EXISTS (SELECT 1 FROM "
       "\"l\".\"evaluate_logs\" AS T WHERE T.\"evaluation_id\" = "
       "S.data:\"evaluation_id\"::STRING AND T.\"condition_name\" = "
       "S.data:\"condition_name\"::STRING)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(build_merge_sql(*row.dialect, row.dataset, ExportTable(row.table)), row.sql);
  }
}

}  // namespace
}  // namespace vesk::runtime::log_export
