#pragma once

#include <string>

#include "runtime/warehouse/missing_rows_insert.h"

namespace vesk::runtime::warehouse::duckdb {

// INSERT INTO {target} BY NAME SELECT * FROM {staging} AS S WHERE NOT EXISTS (SELECT 1 FROM
// {target} AS T WHERE T."k" = S."k" AND ...), the tables named by double_quoted_table: columns
// match by name, so the target's columns may stand in any order.
std::string insert_missing_rows_sql(const MissingRowsInsert& insert);

}  // namespace vesk::runtime::warehouse::duckdb
