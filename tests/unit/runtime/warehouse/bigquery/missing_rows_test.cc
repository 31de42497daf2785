#include "runtime/warehouse/bigquery/missing_rows.h"

#include <gtest/gtest.h>

#include <string_view>

#include "runtime/warehouse/table_column.h"

namespace vesk::runtime::warehouse::bigquery {
namespace {

// A made-up table, its columns in an order that no sorting gives: each column is inserted by its
// name, in the insert's list and in its values alike, so that the staging table's own order of
// columns (BigQuery's whole-row insert takes them by position) plays no part.
TEST(InsertMissingRows, NamesEveryColumnOfTheTable) {
  constexpr TableColumn columns[] = {{"run_id", ColumnType::text},
                                     {"ended_at", ColumnType::timestamp},
                                     {"attempts", ColumnType::integer},
                                     {"day", ColumnType::date}};
  constexpr std::string_view key[] = {"run_id", "day"};
  EXPECT_EQ(insert_missing_rows_sql(MissingRowsInsert{.dataset = "ops",
                                                      .target = "runs",
                                                      .staging = "_staging_runs",
                                                      .key_columns = key,
                                                      .columns = columns}),
            "MERGE `ops.runs` T USING `ops._staging_runs` S ON T.`run_id` = S.`run_id` AND "
            "T.`day` = S.`day` WHEN NOT MATCHED THEN INSERT (`run_id`, `ended_at`, `attempts`, "
            "`day`) VALUES (S.`run_id`, S.`ended_at`, S.`attempts`, S.`day`)");
}

}  // namespace
}  // namespace vesk::runtime::warehouse::bigquery
