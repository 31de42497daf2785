/*
 * Builds a single INSERT whose NOT EXISTS subquery drops the staged rows already in the target,
 * matching them by one equality per key column.
 */
#include "runtime/warehouse/duckdb/missing_rows.h"

#include <fmt/format.h>

#include "platform/sql/quote.h"

namespace vesk::runtime::warehouse::duckdb {

std::string insert_missing_rows_sql(const MissingRowsInsert& insert) {
  const std::string target = platform::sql::double_quoted_table(insert.dataset, insert.target);
  const std::string staging = platform::sql::double_quoted_table(insert.dataset, insert.staging);
  std::string condition;
  // At least one key column is needed, since the condition fills the subquery's WHERE. Keys id and
  // day give T."id" = S."id" AND T."day" = S."day".
  for (const std::string_view key : insert.key_columns) {
    if (!condition.empty()) condition += " AND ";
    const std::string quoted = platform::sql::quote_doubling(key, '"');
    condition += fmt::format("T.{0} = S.{0}", quoted);
  }
  return fmt::format(
      "INSERT INTO {0} BY NAME SELECT * FROM {1} AS S WHERE NOT EXISTS (SELECT 1 FROM {0} AS T "
      "WHERE {2})",
      target, staging, condition);
}

}  // namespace vesk::runtime::warehouse::duckdb
