#pragma once

#include <string>

#include "runtime/warehouse/missing_rows_insert.h"

namespace vesk::runtime::warehouse::bigquery {

// MERGE `{dataset}.{target}` T USING `{dataset}.{staging}` S ON T.`k` = S.`k` AND ... WHEN NOT
// MATCHED THEN INSERT (`c`, ...) VALUES (S.`c`, ...), the dataset escaped for a quoted
// identifier (backslash escapes: BigQuery knows no doubled backtick). Every column is named, in
// the insert's list and in the values alike, so each staging column lands in the target's column
// of its name, whatever the order of either table's columns.
std::string insert_missing_rows_sql(const MissingRowsInsert& insert);

}  // namespace vesk::runtime::warehouse::bigquery
