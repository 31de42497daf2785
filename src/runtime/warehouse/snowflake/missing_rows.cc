#include "runtime/warehouse/snowflake/missing_rows.h"

#include <fmt/format.h>

#include <string_view>

#include "platform/sql/quote.h"
#include "runtime/warehouse/snowflake/identifier.h"

namespace vesk::runtime::warehouse::snowflake {
namespace {

// The staged row's value of `column`: a member of the staging table's VARIANT column `data`.
std::string staged_member(std::string_view column) {
  return "S.data:" + platform::sql::quote_doubling(column, '"');
}

}  // namespace

std::string insert_missing_rows_sql(const MissingRowsInsert& insert) {
  // The load that filled the staging table has refused a dataset that is no name, so the text as
  // written stands in only for a merge that nothing reaches.
  auto resolved = resolve_name(insert.dataset, "schema");
  const std::string_view schema = resolved ? std::string_view(*resolved) : insert.dataset;
  const std::string target = platform::sql::double_quoted_table(schema, insert.target);
  const std::string staging = platform::sql::double_quoted_table(schema, insert.staging);
  std::string condition;
  for (const std::string_view key : insert.key_columns) {
    if (!condition.empty()) condition += " AND ";
    // Keys are text in every log table; a VARIANT member compares only once cast.
    condition += fmt::format("T.{} = {}::STRING", platform::sql::quote_doubling(key, '"'),
                             staged_member(key));
  }
  const auto lists = insert_column_lists(
      insert.columns,
      [](std::string_view column) { return platform::sql::quote_doubling(column, '"'); },
      staged_member);
  return fmt::format(
      "INSERT INTO {0} ({1}) SELECT {2} FROM {3} AS S WHERE NOT EXISTS (SELECT 1 FROM {0} AS T "
      "WHERE {4})",
      target, lists.columns, lists.values, staging, condition);
}

}  // namespace vesk::runtime::warehouse::snowflake
