#include "runtime/log_export/merge_sql.h"

#include <fmt/format.h>

#include "platform/sql/quote.h"
#include "runtime/warehouse/bigquery/quote.h"

namespace vesk::runtime::log_export {
namespace {

using platform::sql::Dialect;

// A double-quoted identifier with every '"' doubled.
std::string double_quoted(std::string_view name) {
  return platform::sql::quote_doubling(name, '"');
}

// "dataset"."table", or "table" alone for an empty dataset, as the DuckDB load names its table.
std::string qualified(std::string_view dataset, std::string_view table) {
  if (dataset.empty()) return double_quoted(table);
  return fmt::format("{}.{}", double_quoted(dataset), double_quoted(table));
}

std::string bigquery_merge(std::string_view dataset, ExportTable table) {
  const std::string escaped = warehouse::bigquery::escape(dataset);
  std::string condition;
  for (const std::string_view key : table.key_columns()) {
    if (!condition.empty()) condition += " AND ";
    condition += fmt::format("T.`{0}` = S.`{0}`", key);
  }
  return fmt::format("MERGE `{0}.{1}` T USING `{0}.{2}` S ON {3} WHEN NOT MATCHED THEN INSERT ROW",
                     escaped, table.name(), staging_table_name(table), condition);
}

// The staging row's value of `column`: the column itself, or the member of Snowflake's `data`.
std::string staged(Dialect dialect, std::string_view column) {
  if (dialect == Dialect::snowflake) return "S.data:" + double_quoted(column);
  return "S." + double_quoted(column);
}

std::string insert_missing(Dialect dialect, std::string_view dataset, ExportTable table) {
  const std::string target = qualified(dataset, table.name());
  const std::string staging = qualified(dataset, staging_table_name(table));
  std::string condition;
  for (const std::string_view key : table.key_columns()) {
    if (!condition.empty()) condition += " AND ";
    // Keys are text in every log table; Snowflake compares a VARIANT member only once cast.
    const std::string cast = dialect == Dialect::snowflake ? "::STRING" : "";
    condition += fmt::format("T.{} = {}{}", double_quoted(key), staged(dialect, key), cast);
  }
  std::string head;
  if (dialect == Dialect::snowflake) {
    std::string columns;
    std::string values;
    for (const std::string_view column : table.columns()) {
      if (!columns.empty()) {
        columns += ", ";
        values += ", ";
      }
      columns += double_quoted(column);
      values += staged(dialect, column);
    }
    head = fmt::format("INSERT INTO {} ({}) SELECT {}", target, columns, values);
  } else {
    head = fmt::format("INSERT INTO {} BY NAME SELECT *", target);
  }
  return fmt::format("{} FROM {} AS S WHERE NOT EXISTS (SELECT 1 FROM {} AS T WHERE {})", head,
                     staging, target, condition);
}

}  // namespace

std::string staging_table_name(ExportTable table) {
  return fmt::format("_staging_{}", table.name());
}

std::string build_merge_sql(Dialect dialect, std::string_view dataset, ExportTable table) {
  if (dialect == Dialect::bigquery) return bigquery_merge(dataset, table);
  return insert_missing(dialect, dataset, table);
}

}  // namespace vesk::runtime::log_export
