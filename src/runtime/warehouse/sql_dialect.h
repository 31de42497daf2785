#pragma once

#include <string>

#include "platform/sql/dialect.h"
#include "runtime/warehouse/missing_rows_insert.h"

namespace vesk::runtime::warehouse {

// The SQL of one warehouse, as its folder writes it: the rules by which its text splits into
// tokens and statements (the single-query check of SQL conditions reads them), and the statements
// the export runs there. Each warehouse keeps one for the life of the process; a connection
// answers its own (Connection::sql_dialect). Safe to share between threads.
struct SqlDialect {
  platform::sql::DialectRules rules;
  // The statement that inserts the staging table's rows the target lacks (see MissingRowsInsert).
  // Never fails.
  std::string (*insert_missing_rows)(const MissingRowsInsert& insert);
};

}  // namespace vesk::runtime::warehouse
