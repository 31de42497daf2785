#include "runtime/sync/run_sync_workflow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sqlite/database.h"
#include "platform/task/runtime.h"
#include "runtime/inspect/inspection_store.h"
#include "runtime/sync/sync_execution_result.h"
#include "support/dir_entries.h"
#include "support/fake_connection.h"
#include "support/temp_dir.h"

namespace vesk::runtime::sync {
namespace {

namespace fs = std::filesystem;
using duration::Duration;
using nlohmann::json;
using test_support::dir_entries;
using test_support::FakeConnection;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using warehouse::Connection;
using warehouse::ConnectionError;
using warehouse::ResolvedConnection;

const Duration hour = Duration::from_secs(3600);

// Hands the workflow connections that all answer from one FakeConnection the test keeps, so its
// calls can be checked after the workflow has dropped its own.
class SharedFake final : public Connection {
 public:
  explicit SharedFake(std::shared_ptr<FakeConnection> fake) : fake_(std::move(fake)) {}
  std::expected<json, ConnectionError> query_scalar(const std::string& sql) const override {
    return fake_->query_scalar(sql);
  }
  std::expected<std::string, ConnectionError> freshness_sql(
      const std::string& table, const std::optional<std::string>& column) const override {
    return fake_->freshness_sql(table, column);
  }
  const warehouse::SqlDialect& sql_dialect() const override { return fake_->sql_dialect(); }
  std::expected<void, ConnectionError> execute_sql(const std::string& sql) const override {
    return fake_->execute_sql(sql);
  }
  std::expected<void, ConnectionError> load_jsonl(const std::string& dataset,
                                                  const std::string& table,
                                                  const fs::path& file) const override {
    return fake_->load_jsonl(dataset, table, file);
  }

 private:
  std::shared_ptr<FakeConnection> fake_;
};

kind::SyncStep shell(std::string script) {
  return kind::SyncStep{.args = {"sh", "-c", std::move(script)}};
}

// An asset whose one condition is ready once `marker` exists, and whose sync runs `spec`.
compile::CompiledAsset asset_with(const std::string& name, kind::SyncSpec spec,
                                  const fs::path& marker,
                                  std::optional<ResolvedConnection> connection = std::nullopt) {
  compile::ResolvedOnDriftEntry entry;
  entry.conditions.push_back(kind::DesiredCondition{
      kind::CommandCondition{.name = "marker", .run = {"test", "-e", marker.string()}}});
  entry.conditions_ref = "checks";
  entry.sync = std::move(spec);
  entry.sync_ref_name = "fix";
  compile::CompiledAsset asset;
  asset.metadata.name = name;
  asset.spec.on_drift.push_back(std::move(entry));
  asset.connection = std::move(connection);
  return asset;
}

const ResolvedConnection bigquery{warehouse::bigquery::CompiledBigQuery{
    .name = "bq", .project = "shop", .dataset = "mart", .location = "EU"}};

// The rows of `sql` on the database at `path`, each row's columns as text.
std::vector<std::vector<std::string>> rows(const fs::path& path, std::string_view sql) {
  auto database = platform::sqlite::Database::open(path, {.create = false}).value();
  auto statement = database.prepare(sql).value();
  std::vector<std::vector<std::string>> out;
  while (statement.step().value()) {
    std::vector<std::string> row;
    for (int column = 0; column < statement.column_count(); ++column) {
      row.emplace_back(statement.column_text(column));
    }
    out.push_back(std::move(row));
  }
  return out;
}

class RunSyncWorkflow : public ::testing::Test {
 protected:
  // Runs the workflow with the fake warehouse behind every connection the asset opens.
  std::expected<SyncExecutionResult, SyncError> run(
      const compile::CompiledAsset& asset, std::optional<std::vector<Stage>> filter,
      std::optional<std::string> evaluation_id, log::LogStore* store, bool force = false,
      std::optional<ConnectionError> connect_error = std::nullopt) {
    SyncWorkflowHooks hooks;
    hooks.connect = [this, connect_error](const ResolvedConnection&, std::chrono::nanoseconds)
        -> std::expected<std::unique_ptr<Connection>, ConnectionError> {
      ++connects_;
      if (connect_error) return std::unexpected(*connect_error);
      return std::make_unique<SharedFake>(fake_);
    };
    return run_sync_workflow(*runtime_, hour, asset, filter, evaluation_id, store, cache_dir(),
                             dir_.path() / "state", force, hooks);
  }

  log::LogStore open_store() {
    return log::LogStore::open(db_path(), dir_.path() / "logs").value();
  }
  fs::path db_path() const { return dir_.path() / "logs.db"; }
  fs::path cache_dir() const { return dir_.path() / "cache"; }
  fs::path marker() const { return dir_.path() / "marker"; }
  fs::path inspections(const std::string& asset) const {
    return dir_.path() / "state" / "inspections" / asset;
  }
  std::vector<inspect::SyncInspection> records(const std::string& asset) const {
    return inspect::InspectionStore(dir_.path() / "state" / "inspections").list(asset, 10).value();
  }

  TempDir dir_;
  std::shared_ptr<FakeConnection> fake_ = std::make_shared<FakeConnection>();
  int connects_ = 0;
  std::unique_ptr<platform::task::Runtime> runtime_ =
      platform::task::Runtime::build({.worker_threads = 2}).value();
};

TEST_F(RunSyncWorkflow, BigQueryAssetIsCountedBeforeAndAfterAndRecorded) {
  compile::CompiledAsset asset =
      asset_with("orders", {.run = shell("touch '" + marker().string() + "'")}, marker(), bigquery);
  asset.spec.model_name = "fct_orders";
  // Before: the type for the count, the count, the type for the label; after: type, count.
  fake_->answer_scalar(json("BASE TABLE"));
  fake_->answer_scalar(json("10"));
  fake_->answer_scalar(json("BASE TABLE"));
  fake_->answer_scalar(json("BASE TABLE"));
  fake_->answer_scalar(json(12));

  auto result = run(asset, std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(result->success);

  const std::string type_query =
      "SELECT table_type FROM `shop`.`mart`.INFORMATION_SCHEMA.TABLES WHERE table_name = "
      "'fct_orders' LIMIT 1";
  const std::string count_query = "SELECT COUNT(*) FROM `shop`.`mart`.`fct_orders`";
  std::vector<std::string> queries;
  for (const auto& call : fake_->calls()) queries.push_back(call.arguments.at(0));
  EXPECT_THAT(queries, ElementsAre(type_query, count_query, type_query, type_query, count_query));
  // The counting connection, then the re-evaluation's own.
  EXPECT_EQ(connects_, 2);

  const auto written = records("orders");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].execution_id, result->execution_id);
  EXPECT_EQ(written[0].schema_version, 2u);
  EXPECT_THAT(written[0].jobs, IsEmpty());
  EXPECT_THAT(written[0].comparisons,
              ElementsAre(inspect::ComparisonItem{
                  .type = "table row count", .name = "fct_orders", .before = 10, .after = 12}));
  EXPECT_THAT(dir_entries(inspections("orders")),
              ElementsAre(MatchesRegex(R"([0-9]{8}T[0-9]{6}\.[0-9]{3}Z_changed\.)" +
                                       result->execution_id + R"(\.json)")));
  // Re-evaluated after the sync, without a log store: cached, no evaluation id.
  EXPECT_EQ(test_support::read_file(cache_dir() / "orders.json"),
            "{\n  \"assetName\": \"orders\",\n  \"ready\": true,\n  \"conditions\": [\n    {\n"
            "      \"conditionName\": \"marker\",\n      \"conditionType\": \"Command\",\n"
            "      \"status\": {\n        \"state\": \"ready\"\n      }\n    }\n  ]\n}");
}

TEST_F(RunSyncWorkflow, CountsThatCannotBeHadLeaveTheRecordWithoutComparison) {
  struct Row {
    const char* name;
    std::vector<std::expected<json, ConnectionError>> answers;
    std::optional<ConnectionError> connect_error;
  };
  const ConnectionError no_rows{ConnectionError::QueryFailed{"query returned no rows"}};
  const Row rows[] = {
      // The table does not exist yet before the sync; after it, it does.
      {"missing_before", {std::unexpected(no_rows), json("VIEW"), json(3)}, std::nullopt},
      // The catalogue knows no such object: no count, no second query.
      {"no_type_before", {json(nullptr), json("VIEW"), json(3)}, std::nullopt},
      {"count_after_fails",
       {json("VIEW"), json(3), json("VIEW"), json("VIEW"), json("many")},
       std::nullopt},
      {"no_connection",
       {},
       ConnectionError{ConnectionError::AuthFailed{"cannot read ADC file: no such file"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_ = std::make_shared<FakeConnection>();
    for (const auto& answer : row.answers) fake_->answer_scalar(answer);
    const std::string name = std::string("asset_") + row.name;
    auto result = run(asset_with(name, {.run = shell("true")}, marker(), bigquery), std::nullopt,
                      std::nullopt, nullptr, false, row.connect_error);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_TRUE(result->success);
    const auto written = records(name);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_THAT(written[0].comparisons, IsEmpty());
    EXPECT_THAT(dir_entries(inspections(name)), ElementsAre(MatchesRegex(".*_nochange\\..*")));
  }
}

TEST_F(RunSyncWorkflow, OnlyBigQueryConnectionsAreCounted) {
  const ResolvedConnection duckdb{
      warehouse::duckdb::CompiledDuckDb{.name = "wh", .path = "w.duckdb"}};
  auto result = run(asset_with("local", {.run = shell("true")}, marker(), duckdb), std::nullopt,
                    std::nullopt, nullptr);
  ASSERT_TRUE(result) << result.error().to_string();
  // Only the re-evaluation opened the connection, and it asked nothing (a command condition).
  EXPECT_EQ(connects_, 1);
  EXPECT_THAT(fake_->calls(), IsEmpty());
  const auto written = records("local");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_THAT(written[0].comparisons, IsEmpty());
}

TEST_F(RunSyncWorkflow, FailingStageIsAResultAndTheBookkeepingStillRuns) {
  log::LogStore store = open_store();
  const kind::SyncSpec spec{.pre = shell("echo pre"),
                            .run = shell("echo run; exit 2"),
                            .post = shell("touch '" + marker().string() + "'")};
  auto result = run(asset_with("orders", spec, marker()), std::nullopt, "eval-before", &store);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_FALSE(result->success);
  ASSERT_EQ(result->stages.size(), 2u);
  EXPECT_EQ(result->stages[1].exit_code, 2);

  // The sync log: one row per stage that ran.
  EXPECT_EQ(rows(db_path(), "SELECT stage, exit_code FROM sync_logs ORDER BY started_at"),
            (std::vector<std::vector<std::string>>{{"pre", "0"}, {"run", "2"}}));
  // The re-evaluation ran (post did not, so the marker is missing) and was logged.
  const auto evaluated = rows(db_path(), "SELECT evaluation_id, result FROM evaluate_logs");
  ASSERT_EQ(evaluated.size(), 1u);
  EXPECT_EQ(evaluated[0][1], "Drifted");
  // Linked to the evaluation that led to the sync and to the re-evaluation.
  EXPECT_EQ(
      rows(db_path(), "SELECT execution_id, evaluation_id FROM sync_evaluations ORDER BY rowid"),
      (std::vector<std::vector<std::string>>{{result->execution_id, "eval-before"},
                                             {result->execution_id, evaluated[0][0]}}));
  EXPECT_EQ(records("orders").size(), 1u);
}

TEST_F(RunSyncWorkflow, AnyStageFilterTurnsOffTheReEvaluation) {
  log::LogStore store = open_store();
  const kind::SyncSpec spec{.pre = shell("true"), .run = shell("true"), .post = shell("true")};
  auto result = run(asset_with("orders", spec, marker()),
                    std::vector<Stage>{Stage::pre, Stage::run, Stage::post}, std::nullopt, &store);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->stages.size(), 3u);
  EXPECT_THAT(rows(db_path(), "SELECT * FROM evaluate_logs"), IsEmpty());
  EXPECT_THAT(rows(db_path(), "SELECT * FROM sync_evaluations"), IsEmpty());
  EXPECT_FALSE(fs::exists(cache_dir()));
  EXPECT_EQ(records("orders").size(), 1u);
}

TEST_F(RunSyncWorkflow, StageThatCannotRunEndsTheWorkflowWithNothingRecorded) {
  log::LogStore store = open_store();
  const kind::SyncSpec spec{.pre = shell("true"),
                            .run = kind::SyncStep{.args = {"no-such-program-for-vesk"}}};
  auto result = run(asset_with("orders", spec, marker()), std::nullopt, "eval-before", &store);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().to_string(),
              MatchesRegex("failed to spawn process: no-such-program-for-vesk: .*"));
  EXPECT_THAT(rows(db_path(), "SELECT * FROM sync_logs"), IsEmpty());
  EXPECT_THAT(rows(db_path(), "SELECT * FROM sync_evaluations"), IsEmpty());
  EXPECT_THAT(rows(db_path(), "SELECT * FROM evaluate_logs"), IsEmpty());
  EXPECT_FALSE(fs::exists(dir_.path() / "state"));
}

TEST_F(RunSyncWorkflow, UnwritableSyncLogLosesTheResult) {
  // The log store refuses this name for its output directory; the stages have run by then.
  log::LogStore store = open_store();
  auto result = run(asset_with("a..b", {.run = shell("true")}, marker()), std::nullopt,
                    "eval-before", &store);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "log error: invalid asset name: a..b");
  EXPECT_THAT(rows(db_path(), "SELECT * FROM sync_evaluations"), IsEmpty());
  EXPECT_FALSE(fs::exists(cache_dir()));
  EXPECT_FALSE(fs::exists(dir_.path() / "state"));
}

TEST_F(RunSyncWorkflow, RefusalsBeforeAnyCountOrStage) {
  const ResolvedConnection dbt_without_credentials{
      ResolvedConnection::Dbt{.name = "dbt", .profile = "shop"}};
  struct Row {
    const char* name;
    bool on_drift;
    std::optional<ResolvedConnection> connection;
    const char* error;
  };
  const Row rows[] = {
      {"no_sync", false, bigquery, "sync spec not defined for asset 'orders'"},
      {"job_ids_on_bigquery", true, bigquery,
       "dbt Cloud error: asset 'orders' has dbt_cloud_job_ids but no dbt Cloud credentials in "
       "connection"},
      {"job_ids_without_credentials", true, dbt_without_credentials,
       "dbt Cloud error: asset 'orders' has dbt_cloud_job_ids but no dbt Cloud credentials in "
       "connection"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    compile::CompiledAsset asset = asset_with(
        "orders", {.run = shell("touch '" + marker().string() + "'")}, marker(), row.connection);
    asset.spec.dbt_cloud_job_ids = runtime::dbt::cloud::JobIdSet{42};
    if (!row.on_drift) asset.spec.on_drift.clear();
    auto result = run(asset, std::nullopt, std::nullopt, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), row.error);
    EXPECT_EQ(connects_, 0);
    EXPECT_FALSE(fs::exists(marker()));
  }
}

TEST_F(RunSyncWorkflow, RunsTheSyncOfTheFirstOnDriftEntryOnly) {
  compile::CompiledAsset asset = asset_with("orders", {.run = shell("echo first")}, marker());
  compile::CompiledAsset second = asset_with("orders", {.run = shell("echo second")}, marker());
  asset.spec.on_drift.push_back(second.spec.on_drift.front());
  auto result = run(asset, std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_EQ(result->stages.size(), 1u);
  EXPECT_EQ(result->stages[0].stdout_text, "first\n");
}

TEST_F(RunSyncWorkflow, ForceSkipsTheDbtCloudCheck) {
  compile::CompiledAsset asset =
      asset_with("orders", {.run = shell("touch '" + marker().string() + "'")}, marker(),
                 ResolvedConnection{ResolvedConnection::Dbt{.name = "dbt", .profile = "shop"}});
  asset.spec.dbt_cloud_job_ids = runtime::dbt::cloud::JobIdSet{42};
  auto result = run(asset, std::nullopt, std::nullopt, nullptr, /*force=*/true);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(result->success);
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(RunSyncWorkflow, ReEvaluationThatCannotConnectChangesNothing) {
  const ResolvedConnection duckdb{
      warehouse::duckdb::CompiledDuckDb{.name = "wh", .path = "w.duckdb"}};
  auto result =
      run(asset_with("orders", {.run = shell("true")}, marker(), duckdb), std::nullopt,
          std::nullopt, nullptr, false, ConnectionError{ConnectionError::AuthFailed{"no profile"}});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(result->success);
  EXPECT_EQ(connects_, 1);
  EXPECT_FALSE(fs::exists(cache_dir()));
  EXPECT_EQ(records("orders").size(), 1u);
}

}  // namespace
}  // namespace vesk::runtime::sync
