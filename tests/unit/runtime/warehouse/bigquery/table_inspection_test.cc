/*
 * Checks the SQL text used to look up a table's type, its row count and the jobs of an execution,
 * with names that contain quoting characters. Each test builds a BigQueryTableInspection from a
 * project, a dataset and an optional location, then compares complete statements. No query is run,
 * so the expected strings alone fix the escaping and the place of each name.
 */
#include "runtime/warehouse/bigquery/table_inspection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::runtime::warehouse::bigquery {
namespace {

TEST(BigQueryTableInspection, NamesAreEscapedAsBigQueryReadsThem) {
  struct Row {
    const char* name;
    const char* project;
    const char* dataset;
    const char* table;
    const char* type_sql;
    const char* count_sql;
  };
  // The table name appears in two roles: a string literal compared with table_name in the type
  // query, and a backticked identifier in the count query. It therefore needs the right delimiter
  // in each, while the project and dataset are identifiers in both.
  const Row rows[] = {
      {"backticks_in_project_and_dataset", "my`proj", "da`ta", "orders",
       "SELECT table_type FROM `my\\`proj`.`da\\`ta`.INFORMATION_SCHEMA.TABLES WHERE table_name = "
       "'orders' LIMIT 1",
       "SELECT COUNT(*) FROM `my\\`proj`.`da\\`ta`.`orders`"},
      {"single_quote_in_table", "proj", "data", "o'brien",
       "SELECT table_type FROM `proj`.`data`.INFORMATION_SCHEMA.TABLES WHERE table_name = "
       "'o\\'brien' LIMIT 1",
       "SELECT COUNT(*) FROM `proj`.`data`.`o\\'brien`"},
      {"backtick_in_table", "proj", "data", "ta`ble",
       "SELECT table_type FROM `proj`.`data`.INFORMATION_SCHEMA.TABLES WHERE table_name = "
       "'ta\\`ble' LIMIT 1",
       "SELECT COUNT(*) FROM `proj`.`data`.`ta\\`ble`"},
      // A trailing backslash would otherwise escape the closing quote.
      {"backslash_at_the_end", "proj", "data", "orders\\",
       "SELECT table_type FROM `proj`.`data`.INFORMATION_SCHEMA.TABLES WHERE table_name = "
       "'orders\\\\' LIMIT 1",
       "SELECT COUNT(*) FROM `proj`.`data`.`orders\\\\`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // These two statements are expected without a region, so no location is given.
    const BigQueryTableInspection queries{row.project, row.dataset, std::nullopt};
    EXPECT_EQ(queries.object_type_sql(row.table), row.type_sql);
    EXPECT_EQ(queries.row_count_sql(row.table), row.count_sql);
  }
}

TEST(BigQueryTableInspection, JobsOfTheLocationsRegionAreEscapedAsBigQueryReadsThem) {
  struct Row {
    const char* name;
    const char* project;
    std::optional<std::string> location;
    const char* execution_id;
    const char* from;   // what follows "FROM "
    const char* value;  // the literal compared with the label's value
  };
  // The location is joined to "region-" inside one pair of backticks and keeps its case, so EU
  // gives region-EU; without a location the region is us. In the last row x\' becomes x\\\', which
  // leaves the quote escaped and the OR text inside the literal.
  const Row rows[] = {
      {"plain", "proj", "EU", "e-1", "`proj`.`region-EU`", "'e-1'"},
      {"no_location_is_us", "proj", std::nullopt, "e-1", "`proj`.`region-us`", "'e-1'"},
      {"backtick_in_project", "pro`j", "us`x", "e-1", "`pro\\`j`.`region-us\\`x`", "'e-1'"},
      {"quote_in_execution_id", "proj", std::nullopt, "it's", "`proj`.`region-us`", "'it\\'s'"},
      {"backslash_before_quote", "proj", std::nullopt, "x\\' OR '1'='1", "`proj`.`region-us`",
       "'x\\\\\\' OR \\'1\\'=\\'1'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const BigQueryTableInspection queries{row.project, "data", row.location};
    // Only the FROM prefix and the label value vary between rows; the label key is the same in
    // each.
    EXPECT_EQ(queries.jobs_sql(row.execution_id),
              std::string("SELECT job_id, statement_type FROM ") + row.from +
                  ".INFORMATION_SCHEMA.JOBS_BY_PROJECT, UNNEST(labels) AS l WHERE l.key = "
                  "'vesk_execution_id' AND l.value = " +
                  row.value);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::bigquery
