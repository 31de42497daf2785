/*
 * Turns a table description into SQL text, pasting names and declarations in unquoted.
 */
#include "runtime/log/log_tables.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <iterator>

namespace vesk::runtime::log {

std::string create_table_sql(const LogTable& table) {
  std::string sql = fmt::format("CREATE TABLE IF NOT EXISTS {} (\n", table.name);
  for (const LogColumn& column : table.columns) {
    fmt::format_to(std::back_inserter(sql), "  {} {},\n", column.name, column.declaration);
  }
  // Closes the list after the last column's comma, so the key must not be empty; sync_logs gives
  // "PRIMARY KEY (execution_id, stage)".
  fmt::format_to(std::back_inserter(sql), "  PRIMARY KEY ({})\n);\n", fmt::join(table.key, ", "));
  return sql;
}

}  // namespace vesk::runtime::log
