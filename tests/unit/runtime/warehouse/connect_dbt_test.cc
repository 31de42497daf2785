/*
 * Checks how a dbt profile is turned into an open warehouse connection: the profile file is
 * located, a target is picked, and the output's type selects the client. The fixture points HOME
 * at a temporary directory, so the default location is under the test's control. The helper
 * outcome flattens either result into one line of text, which lets the tables compare successes
 * and errors alike. One test goes further and runs a query on a real DuckDB engine.
 */
#include "runtime/warehouse/connect_dbt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "runtime/warehouse/bigquery/bigquery_connection.h"
#include "runtime/warehouse/duckdb/duckdb_connection.h"
#include "runtime/warehouse/snowflake/snowflake_connection.h"
#include "support/duckdb_stand_in.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::warehouse {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::net::ScopedEnv;

// Each output exists for one row of the table below. "numbered" has an integer path, "upper"
// differs from a supported type only by case, and the outputs without a user, dataset or path
// leave out one required setting.
constexpr const char* profiles = R"(
shop:
  target: dev
  outputs:
    dev: {type: duckdb, path: dev.db}
    prod: {type: duckdb, path: /srv/prod.db}
    numbered: {type: duckdb, path: 5}
    nameless: {type: duckdb}
    lake: {type: snowflake, account: a, user: u, database: d, schema: s, warehouse: w,
           private_key_path: k}
    lake_no_user: {type: snowflake, account: a}
    bq: {type: bigquery, project: p, dataset: d}
    bq_no_dataset: {type: bigquery, project: p}
    upper: {type: DuckDB, path: x.db}
    blank: {type: "", path: x.db}
    pg: {type: postgres, host: localhost}
)";

// The database path of the connection opened, or the rendered error.
std::string outcome(const std::expected<std::unique_ptr<Connection>, ConnectionError>& opened) {
  if (!opened) return opened.error().to_string();
  if (const auto* bq = dynamic_cast<const bigquery::BigQueryConnection*>(opened->get())) {
    return "bigquery " + bq->config().project + "." + bq->config().dataset;
  }
  if (const auto* sf = dynamic_cast<const snowflake::SnowflakeConnection*>(opened->get())) {
    return "snowflake " + sf->config().user + "@" + sf->config().account;
  }
  // Reached only when the connection is neither BigQuery nor Snowflake; the last branch keeps an
  // unexpected client visible as text instead of dereferencing null.
  const auto* duck = dynamic_cast<const duckdb::DuckDbConnection*>(opened->get());
  return duck != nullptr ? "duckdb " + duck->path() : "another client";
}

// Members are destroyed in reverse order, so env_ goes before the directory that HOME points to.
class ConnectDbt : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME must be set before a test calls connect_dbt_profile without a directory, because the
    // default location is derived from it.
    env_.set("HOME", (dir_.path() / "home").string());
    dir_.write("home/.dbt/profiles.yml", profiles);
  }
  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(ConnectDbt, OpensTheClientThatTheOutputTypeNames) {
  struct Row {
    const char* name;
    std::optional<std::string> target;
    std::string outcome;
  };
  // A path of 5 gives the same message as no path at all, since only text counts. The type is
  // matched exactly, so DuckDB is refused and echoed as written. An unknown target is reported as
  // an authentication failure, unlike a missing setting.
  const Row rows[] = {
      {"default_target", std::nullopt, "duckdb dev.db"},
      {"named_target", "prod", "duckdb /srv/prod.db"},
      {"path_not_text", "numbered", "missing required field 'path' in profile output"},
      {"path_missing", "nameless", "missing required field 'path' in profile output"},
      {"snowflake", "lake", "snowflake u@a"},
      {"snowflake_settings_refused", "lake_no_user",
       "missing required field 'user' in profile output"},
      {"bigquery", "bq", "bigquery p.d"},
      {"bigquery_settings_refused", "bq_no_dataset",
       "missing required field 'dataset' in profile output"},
      {"case_differs", "upper", "unsupported adapter type: DuckDB"},
      {"empty_type", "blank", "unsupported adapter type: "},
      {"unknown_type", "pg", "unsupported adapter type: postgres"},
      {"unknown_target", "staging",
       "authentication failed: target 'staging' not found in profile 'shop'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(connect_dbt_profile("shop", row.target, std::nullopt)), row.outcome);
  }
  // Profile names are case-sensitive too: the file holds shop, not Shop.
  EXPECT_EQ(outcome(connect_dbt_profile("Shop", std::nullopt, std::nullopt)),
            "authentication failed: profile 'Shop' not found in profiles.yml");
}

TEST_F(ConnectDbt, ProfilesDirectoryReplacesTheDefaultLocation) {
  // This file reuses the profile name shop with another target and path, so "duckdb ci.db" can
  // only come from it and not from the file under HOME.
  dir_.write("project/profiles.yml",
             "shop:\n  target: ci\n  outputs:\n    ci: {type: duckdb, path: ci.db}\n");
  struct Row {
    const char* name;
    std::string profiles_dir;
    std::string outcome;
  };
  // A given directory is not a first choice with a fallback: when it holds no file the call fails,
  // although the file under HOME would have served. The tilde row names that very location, but is
  // taken literally.
  const Row rows[] = {
      {"directory", (dir_.path() / "project").string(), "duckdb ci.db"},
      {"trailing_separator", (dir_.path() / "project").string() + "/", "duckdb ci.db"},
      {"no_file_there", (dir_.path() / "elsewhere").string(),
       "authentication failed: profiles.yml not found at " +
           (dir_.path() / "elsewhere" / "profiles.yml").string()},
      {"tilde_not_expanded", "~/.dbt",
       "authentication failed: profiles.yml not found at ~/.dbt/profiles.yml"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(connect_dbt_profile("shop", std::nullopt, row.profiles_dir)), row.outcome);
  }
}

TEST_F(ConnectDbt, EmptyProfilesDirectoryIsTheCurrentDirectory) {
  // The working directory belongs to the whole process, so it is saved here and put back at the
  // end.
  const fs::path previous = fs::current_path();
  // The temporary directory has its profiles only under home/.dbt, so a lookup relative to it
  // finds nothing and the error shows the bare file name.
  fs::current_path(dir_.path());
  EXPECT_EQ(outcome(connect_dbt_profile("shop", std::nullopt, "")),
            "authentication failed: profiles.yml not found at profiles.yml");
  // Restored before the fixture removes the directory. The check above is an EXPECT, so this line
  // is reached even when it fails.
  fs::current_path(previous);
}

TEST_F(ConnectDbt, ProfileConnectionQueriesTheRealEngine) {
  test_support::RealDuckDb program;
  const std::string database = (dir_.path() / "shop.db").string();
  // Replaces the file that SetUp wrote with one whose path is absolute. The single quotes keep
  // YAML from giving characters in the path a special meaning.
  dir_.write("home/.dbt/profiles.yml",
             "shop:\n  target: dev\n  outputs:\n    dev:\n      type: duckdb\n      path: '" +
                 database + "'\n");
  auto connection = connect_dbt_profile("shop", std::nullopt, std::nullopt);
  ASSERT_TRUE(connection) << connection.error().to_string();
  // The answer must be the JSON number 42, not the text "42".
  EXPECT_EQ((*connection)->query_scalar("SELECT 40 + 2 AS answer"), nlohmann::json(42));
  // Shows that the engine worked on the file named in the profile and not on an in-memory
  // database.
  EXPECT_TRUE(fs::exists(database));
}

}  // namespace
}  // namespace vesk::runtime::warehouse
