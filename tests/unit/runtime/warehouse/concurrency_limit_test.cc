/*
 * Checks how a connection is given a concurrency limit and the key under which its users are
 * counted together. An opened connection is asked directly, while a compiled one is first opened
 * and then asked. Connections to one DuckDB file must end up with the same file-based key and a
 * limit of 1, and the others here are counted by their own name. The limits are compared as whole
 * values, so key and number must both match.
 */
#include "runtime/warehouse/concurrency_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "runtime/warehouse/duckdb/database_file_gate.h"
#include "runtime/warehouse/duckdb/duckdb_connection.h"
#include "support/fake_connection.h"
#include "support/temp_dir.h"

namespace vesk::runtime::warehouse {
namespace {

using namespace std::chrono_literals;
using test_support::FakeConnection;

// What an opened connection reports decides: a key it answers counts across names, a reported
// 0 is taken as 1.
TEST(ConcurrencyLimit, AnOpenedConnectionByWhatItReports) {
  const test_support::TempDir temp;
  const std::string file = (temp.path() / "w.duckdb").string();
  // The expected key comes from database_file_key, so the test doesn't depend on how that function
  // spells a path.
  const std::string file_key = "key:" + duckdb::database_file_key(file);
  struct Row {
    const char* name;
    std::optional<std::size_t> reported;
    ConcurrencyLimit limit;
  };
  const Row rows[] = {
      {"no_limit", std::nullopt, {.key = "name:wh", .limit = std::nullopt}},
      {"reported_limit", 3, {.key = "name:wh", .limit = 3}},
      {"zero_is_one", 0, {.key = "name:wh", .limit = 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The fake uses the DuckDB dialect and still gets a "name:" key, so the dialect alone does not
    // make a connection count by file.
    const FakeConnection fake(duckdb::dialect(), row.reported);
    EXPECT_EQ(concurrency_limit(fake, "wh"), row.limit);
  }
  // A file-backed database counts by its file, however the path is written and whatever the
  // connection is named.
  const ConcurrencyLimit by_file{.key = file_key, .limit = 1};
  EXPECT_EQ(concurrency_limit(duckdb::DuckDbConnection(file), "a"), by_file);
  // The extra "." component spells the same file differently, and the name is "b" instead of "a";
  // neither may split the count, or two users could open the file at once.
  EXPECT_EQ(
      concurrency_limit(duckdb::DuckDbConnection((temp.path() / "." / "w.duckdb").string()), "b"),
      by_file);
}

// A compiled connection is opened to ask it; one that cannot be opened has no limit.
TEST(ConcurrencyLimit, ACompiledConnectionOpenedToAskIt) {
  const test_support::TempDir temp;
  const std::string file = (temp.path() / "dev.db").string();
  // Two profiles are needed: shop points at the same dev.db that the compiled DuckDB row uses, and
  // lake at BigQuery, which has no file to share.
  temp.write("profiles/profiles.yml",
             "shop:\n  target: dev\n  outputs:\n    dev: {type: duckdb, path: " + file +
                 "}\n"
                 "lake:\n  target: prod\n  outputs:\n    prod: {type: bigquery, project: p, "
                 "dataset: d}\n");
  const std::string profiles = (temp.path() / "profiles").string();
  const ConcurrencyLimit by_file{.key = "key:" + duckdb::database_file_key(file), .limit = 1};
  struct Row {
    const char* name;
    ResolvedConnection connection;
    ConcurrencyLimit limit;
  };
  // The second row must equal the first: a dbt profile and a compiled connection on one file share
  // a single slot. A missing profile or the method "x" prevents opening, yet the result is still a
  // name key without a limit, not an error.
  const Row rows[] = {
      {"file_database", {duckdb::CompiledDuckDb{.name = "wh", .path = file}}, by_file},
      {"dbt_profile_on_the_same_file",
       {ResolvedConnection::Dbt{.name = "shop_dbt", .profile = "shop", .profiles_dir = profiles}},
       by_file},
      {"dbt_profile_on_a_cloud_warehouse",
       {ResolvedConnection::Dbt{.name = "lake_dbt", .profile = "lake", .profiles_dir = profiles}},
       {.key = "name:lake_dbt", .limit = std::nullopt}},
      {"dbt_profile_missing",
       {ResolvedConnection::Dbt{.name = "gone", .profile = "nowhere", .profiles_dir = profiles}},
       {.key = "name:gone", .limit = std::nullopt}},
      {"cloud_warehouse",
       {bigquery::CompiledBigQuery{.name = "bq", .project = "p", .dataset = "d"}},
       {.key = "name:bq", .limit = std::nullopt}},
      {"cloud_warehouse_that_cannot_open",
       {bigquery::CompiledBigQuery{.name = "bq", .project = "p", .dataset = "d", .method = "x"}},
       {.key = "name:bq", .limit = std::nullopt}},
      {"other_cloud_warehouse",
       {snowflake::CompiledSnowflake{.name = "sf", .account = "a", .user = "u"}},
       {.key = "name:sf", .limit = std::nullopt}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(concurrency_limit(row.connection, 1h), row.limit);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse
