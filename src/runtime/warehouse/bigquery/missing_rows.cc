/*
 * Renders the MERGE that copies into a target table the staging rows whose keys it lacks. Rows
 * that match are left as they are, since the statement has no branch for them.
 */
#include "runtime/warehouse/bigquery/missing_rows.h"

#include <fmt/format.h>

#include <string_view>

#include "runtime/warehouse/bigquery/quote.h"

namespace vesk::runtime::warehouse::bigquery {

std::string insert_missing_rows_sql(const MissingRowsInsert& insert) {
  const std::string escaped = escape(insert.dataset);
  std::string condition;
  // Keys a and b give T.`a` = S.`a` AND T.`b` = S.`b`. At least one key is needed, as ON cannot
  // stand without a condition.
  for (const std::string_view key : insert.key_columns) {
    if (!condition.empty()) condition += " AND ";
    condition += fmt::format("T.{0} = S.{0}", quote_identifier(key));
  }
  // Named one by one: a whole-row insert would take the staging columns by position.
  const auto lists = insert_column_lists(
      insert.columns, [](std::string_view column) { return quote_identifier(column); },
      [](std::string_view column) { return "S." + quote_identifier(column); });
  return fmt::format(
      "MERGE `{0}.{1}` T USING `{0}.{2}` S ON {3} WHEN NOT MATCHED THEN INSERT ({4}) VALUES ({5})",
      escaped, insert.target, insert.staging, condition, lists.columns, lists.values);
}

}  // namespace vesk::runtime::warehouse::bigquery
