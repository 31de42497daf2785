#pragma once

#include <string>

#include "runtime/warehouse/missing_rows.h"

namespace vesk::runtime::warehouse::snowflake {

// As DuckDB's, but reading each column from the staging table's one VARIANT column `data`
// (S.data:"column", keys compared once cast to STRING) into the target's columns named one by
// one.
std::string insert_missing_rows_sql(const MissingRowsInsert& insert);

}  // namespace vesk::runtime::warehouse::snowflake
