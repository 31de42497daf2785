#pragma once

#include <string>

#include "runtime/warehouse/missing_rows_insert.h"

namespace vesk::runtime::warehouse::snowflake {

// INSERT INTO {target} ("c", ...) SELECT S.data:"c", ... FROM {staging} AS S WHERE NOT EXISTS
// (SELECT 1 FROM {target} AS T WHERE T."k" = S.data:"k"::STRING AND ...), the tables named by
// double_quoted_table: each column read from the staging table's one VARIANT column `data`, keys
// compared once cast to STRING, into the target's columns named one by one. The dataset is the
// schema, resolved as Snowflake resolves it (resolve_name: `logs` is LOGS); the table names go
// exactly as given, so the tables that earlier exports made are found again.
std::string insert_missing_rows_sql(const MissingRowsInsert& insert);

}  // namespace vesk::runtime::warehouse::snowflake
