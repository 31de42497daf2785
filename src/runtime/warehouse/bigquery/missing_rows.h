#pragma once

#include <string>

#include "runtime/warehouse/missing_rows_insert.h"

namespace vesk::runtime::warehouse::bigquery {

// MERGE `{dataset}.{target}` T USING `{dataset}.{staging}` S ON T.`k` = S.`k` AND ... WHEN NOT
// MATCHED THEN INSERT ROW, the dataset escaped for a quoted identifier (backslash escapes:
// BigQuery knows no doubled backtick).
std::string insert_missing_rows_sql(const MissingRowsInsert& insert);

}  // namespace vesk::runtime::warehouse::bigquery
