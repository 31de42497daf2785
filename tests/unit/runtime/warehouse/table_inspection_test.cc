/*
 * Checks that table_inspection returns an object that writes BigQuery SQL for a BigQuery
 * connection, and null for the DuckDB, dbt and Snowflake ones, so a caller has to test the pointer
 * before using it.
 */
#include "runtime/warehouse/table_inspection.h"

#include <gtest/gtest.h>

#include "runtime/warehouse/resolved_connection.h"

namespace vesk::runtime::warehouse {
namespace {

// Only a BigQuery connection of its own is inspected, with its compiled project, dataset and
// location.
TEST(TableInspection, OnlyABigQueryConnectionOffersOne) {
  const ResolvedConnection own{bigquery::CompiledBigQuery{
      .name = "bq", .project = "shop", .dataset = "mart", .location = "EU"}};
  const auto inspection = table_inspection(own);
  ASSERT_NE(inspection, nullptr);
  EXPECT_EQ(inspection->row_count_sql("orders"), "SELECT COUNT(*) FROM `shop`.`mart`.`orders`");
  // UNNEST yields one row per label, so key and value must match on the same label for a job to be
  // found. The location EU becomes the region-EU qualifier of the view.
  EXPECT_EQ(inspection->jobs_sql("e"),
            "SELECT job_id, statement_type FROM `shop`.`region-EU`.INFORMATION_SCHEMA."
            "JOBS_BY_PROJECT, UNNEST(labels) AS l WHERE l.key = 'vesk_execution_id' AND "
            "l.value = 'e'");

  const ResolvedConnection others[] = {
      {duckdb::CompiledDuckDb{.name = "d", .path = "w.duckdb"}},
      {ResolvedConnection::Dbt{.name = "dbt", .profile = "shop"}},
      {snowflake::CompiledSnowflake{.name = "s", .account = "a", .user = "u"}},
  };
  for (const ResolvedConnection& other : others) {
    SCOPED_TRACE(other.type_text());
    EXPECT_EQ(table_inspection(other), nullptr);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse
