#include "runtime/warehouse/bigquery/missing_rows.h"

#include <fmt/format.h>

#include "runtime/warehouse/bigquery/quote.h"

namespace vesk::runtime::warehouse::bigquery {

std::string insert_missing_rows_sql(const MissingRowsInsert& insert) {
  const std::string escaped = escape(insert.dataset);
  std::string condition;
  for (const std::string_view key : insert.key_columns) {
    if (!condition.empty()) condition += " AND ";
    condition += fmt::format("T.`{0}` = S.`{0}`", key);
  }
  return fmt::format("MERGE `{0}.{1}` T USING `{0}.{2}` S ON {3} WHEN NOT MATCHED THEN INSERT ROW",
                     escaped, insert.target, insert.staging, condition);
}

}  // namespace vesk::runtime::warehouse::bigquery
