#include "runtime/warehouse/missing_rows.h"

#include <fmt/format.h>

#include "platform/sql/quote.h"
#include "runtime/warehouse/bigquery/missing_rows.h"
#include "runtime/warehouse/duckdb/missing_rows.h"
#include "runtime/warehouse/snowflake/missing_rows.h"

namespace vesk::runtime::warehouse {

std::string double_quoted_table(std::string_view dataset, std::string_view table) {
  if (dataset.empty()) return platform::sql::quote_doubling(table, '"');
  return fmt::format("{}.{}", platform::sql::quote_doubling(dataset, '"'),
                     platform::sql::quote_doubling(table, '"'));
}

std::string insert_missing_rows_sql(platform::sql::Dialect dialect,
                                    const MissingRowsInsert& insert) {
  switch (dialect) {
    case platform::sql::Dialect::bigquery:
      return bigquery::insert_missing_rows_sql(insert);
    case platform::sql::Dialect::snowflake:
      return snowflake::insert_missing_rows_sql(insert);
    case platform::sql::Dialect::duckdb:
      break;
  }
  return duckdb::insert_missing_rows_sql(insert);
}

}  // namespace vesk::runtime::warehouse
