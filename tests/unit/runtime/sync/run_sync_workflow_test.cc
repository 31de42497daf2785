/*
 * Checks run_sync_workflow, which wraps the stages of a sync in optional steps: a dbt Cloud
 * preflight, row counts before and after, and a re-evaluation of the asset's conditions that is
 * written to a cache file. The connect hook puts a fake warehouse behind the connections, so a
 * test can script the answers, compare the queries and count how often a connection was asked for.
 * Real sh stages touch a marker file that the asset's one condition looks for, which ties the
 * cached state to what the stages did. Refusals and stages that cannot start are errors; trouble
 * with counting or re-evaluating leaves the sync's result as it was.
 */
#include "runtime/sync/run_sync_workflow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/task/runtime.h"
#include "runtime/sync/sync_execution_result.h"
#include "runtime/warehouse/table_column.h"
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

// The default limit of all runs here, far beyond what their scripts need.
const Duration hour = Duration::from_secs(3600);

// Hands the workflow connections that all answer from one FakeConnection the test keeps, so its
// calls can be checked after the workflow has dropped its own.
class SharedFake final : public Connection {
 public:
  // Shares ownership, so the recorded calls survive the connection that the workflow owns and
  // destroys.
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
  std::expected<void, ConnectionError> load_jsonl(
      const std::string& dataset, const std::string& table,
      std::span<const runtime::warehouse::TableColumn> columns,
      const fs::path& file) const override {
    return fake_->load_jsonl(dataset, table, columns, file);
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
  // The condition runs "test -e" on the marker, so it can be evaluated without a warehouse and
  // asks a connection nothing.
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

// Project and dataset reappear, quoted, in the queries that the counting test expects.
const ResolvedConnection bigquery{warehouse::bigquery::CompiledBigQuery{
    .name = "bq", .project = "shop", .dataset = "mart", .location = "EU"}};

// The inputs of the one-shot sync: every step, the preflight unless forced.
SyncWorkflowInputs one_shot(std::optional<std::vector<Stage>> filter, const fs::path& cache_dir,
                            bool force = false) {
  // Force does no more than turn the preflight off; counts and re-evaluation stay on either way.
  return SyncWorkflowInputs{.default_timeout = hour,
                            .stage_filter = std::move(filter),
                            .dbt_cloud_preflight = !force,
                            .row_counts = true,
                            .re_evaluate = true,
                            .cache_dir = cache_dir};
}

class RunSyncWorkflow : public ::testing::Test {
 protected:
  // Runs the workflow with the fake warehouse behind every connection the asset opens.
  std::expected<SyncExecutionResult, SyncError> run(
      const compile::CompiledAsset& asset, const SyncWorkflowInputs& inputs,
      std::optional<ConnectionError> connect_error = std::nullopt) {
    SyncWorkflowHooks hooks;
    // Reads fake_ when it is called, not when it is set up, so a test may swap the fake between
    // runs. The counter goes up before the error is returned, so failed attempts are counted as
    // well.
    hooks.connect = [this, connect_error](const ResolvedConnection&, std::chrono::nanoseconds)
        -> std::expected<std::unique_ptr<Connection>, ConnectionError> {
      ++connects_;
      if (connect_error) return std::unexpected(*connect_error);
      return std::make_unique<SharedFake>(fake_);
    };
    return run_sync_workflow(*runtime_, asset, inputs, hooks);
  }
  std::expected<SyncExecutionResult, SyncError> run_one_shot(
      const compile::CompiledAsset& asset, std::optional<std::vector<Stage>> filter = std::nullopt,
      std::optional<ConnectionError> connect_error = std::nullopt) {
    // Passes the fixture's cache directory, whose existence afterwards tells whether a
    // re-evaluation was written.
    return run(asset, one_shot(std::move(filter), cache_dir()), std::move(connect_error));
  }

  fs::path cache_dir() const { return dir_.path() / "cache"; }
  fs::path marker() const { return dir_.path() / "marker"; }
  // The cached re-evaluation of `asset`'s one condition: "ready", "drifted", or "" for none.
  std::string cached_state(const std::string& asset) const {
    const fs::path file = cache_dir() / (asset + ".json");
    // Having no file is a state of its own: it means that no re-evaluation was cached, which
    // differs from a condition that is not met.
    if (!fs::exists(file)) return "";
    return json::parse(test_support::read_file(file))["conditions"][0]["status"]["state"];
  }

  TempDir dir_;
  // Made anew for each test along with the fixture, so calls and queued answers do not carry over
  // from one test to the next.
  std::shared_ptr<FakeConnection> fake_ = std::make_shared<FakeConnection>();
  int connects_ = 0;
  std::unique_ptr<platform::task::Runtime> runtime_ =
      platform::task::Runtime::build({.worker_threads = 2}).value();
};

TEST_F(RunSyncWorkflow, BigQueryAssetIsCountedBeforeAndAfter) {
  compile::CompiledAsset asset =
      asset_with("orders", {.run = shell("touch '" + marker().string() + "'")}, marker(), bigquery);
  // The table is looked up under the model name, not under the asset's name "orders".
  asset.spec.model_name = "fct_orders";
  // Before: the type for the count, the count, the type for the label; after: type, count.
  fake_->answer_scalar(json("BASE TABLE"));
  fake_->answer_scalar(json("10"));
  fake_->answer_scalar(json("BASE TABLE"));
  fake_->answer_scalar(json("BASE TABLE"));
  fake_->answer_scalar(json(12));

  auto result = run_one_shot(asset);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(result->success);

  const std::string type_query =
      "SELECT table_type FROM `shop`.`mart`.INFORMATION_SCHEMA.TABLES WHERE table_name = "
      "'fct_orders' LIMIT 1";
  const std::string count_query = "SELECT COUNT(*) FROM `shop`.`mart`.`fct_orders`";
  std::vector<std::string> queries;
  // The first argument of a recorded call is its SQL text.
  for (const auto& call : fake_->calls()) queries.push_back(call.arguments.at(0));
  EXPECT_THAT(queries, ElementsAre(type_query, count_query, type_query, type_query, count_query));
  // The counting connection, then the re-evaluation's own.
  EXPECT_EQ(connects_, 2);
  // Re-evaluated after the sync, without a log store: cached, no evaluation id.
  EXPECT_EQ(test_support::read_file(cache_dir() / "orders.json"),
            "{\n  \"assetName\": \"orders\",\n  \"ready\": true,\n  \"conditions\": [\n    {\n"
            "      \"conditionName\": \"marker\",\n      \"conditionType\": \"Command\",\n"
            "      \"status\": {\n        \"state\": \"ready\"\n      }\n    }\n  ]\n}");
  // Nothing besides the cache is written.
  EXPECT_THAT(dir_entries(dir_.path()), ElementsAre("cache", "marker"));
}

TEST_F(RunSyncWorkflow, CountsThatCannotBeHadChangeNothing) {
  struct Row {
    const char* name;
    // Every answer is asked for, in order, and nothing more.
    std::vector<std::expected<json, ConnectionError>> answers;
    std::optional<ConnectionError> connect_error;
  };
  const ConnectionError no_rows{ConnectionError::QueryFailed{"query returned no rows"}};
  // Without a count beforehand the label's type is not asked for either, so the first two rows
  // need 3 answers: one before the stage, then type and count after it. A count that worked brings
  // the total to 5, and its last answer, "many", is no number. In the last row no connection
  // opens, so nothing is asked.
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
    // A new fake per row starts with no recorded calls and no leftover answers, which the count at
    // the end of the loop relies on.
    fake_ = std::make_shared<FakeConnection>();
    for (const auto& answer : row.answers) fake_->answer_scalar(answer);
    const std::string name = std::string("asset_") + row.name;
    auto result = run_one_shot(asset_with(name, {.run = shell("true")}, marker(), bigquery),
                               std::nullopt, row.connect_error);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_TRUE(result->success);
    // One call for each scripted answer: a query too many or too few fails the row, even though
    // the sync's result looks the same.
    EXPECT_EQ(fake_->calls().size(), row.answers.size());
  }
}

TEST_F(RunSyncWorkflow, OnlyBigQueryConnectionsAreCounted) {
  // A warehouse that does answer SQL, so the lack of queries comes from its kind and not from a
  // missing connection.
  const ResolvedConnection duckdb{
      warehouse::duckdb::CompiledDuckDb{.name = "wh", .path = "w.duckdb"}};
  auto result = run_one_shot(asset_with("local", {.run = shell("true")}, marker(), duckdb));
  ASSERT_TRUE(result) << result.error().to_string();
  // Only the re-evaluation opened the connection, and it asked nothing (a command condition).
  EXPECT_EQ(connects_, 1);
  EXPECT_THAT(fake_->calls(), IsEmpty());
}

TEST_F(RunSyncWorkflow, FailingStageIsAResultAndTheReEvaluationStillRuns) {
  // Only post would create the marker, so the condition's state tells whether post ran.
  const kind::SyncSpec spec{.pre = shell("echo pre"),
                            .run = shell("echo run; exit 2"),
                            .post = shell("touch '" + marker().string() + "'")};
  auto result = run_one_shot(asset_with("orders", spec, marker()));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_FALSE(result->success);
  ASSERT_EQ(result->stages.size(), 2u);
  EXPECT_EQ(result->stages[1].exit_code, 2);
  // The re-evaluation ran, and post did not, so the marker is missing.
  EXPECT_EQ(cached_state("orders"), "drifted");
}

TEST_F(RunSyncWorkflow, AnyStageFilterTurnsOffTheReEvaluation) {
  const kind::SyncSpec spec{.pre = shell("true"), .run = shell("true"), .post = shell("true")};
  // The filter names all the stages that the spec has, so the same three run as without one. Its
  // mere presence is what turns the re-evaluation off.
  auto result = run_one_shot(asset_with("orders", spec, marker()),
                             std::vector<Stage>{Stage::pre, Stage::run, Stage::post});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->stages.size(), 3u);
  EXPECT_FALSE(fs::exists(cache_dir()));
}

TEST_F(RunSyncWorkflow, StepsLeftOutLeaveOnlyTheStages) {
  // Serve's sync task: no preflight (the job ids would refuse it), no counts, no re-evaluation.
  compile::CompiledAsset asset =
      asset_with("orders", {.run = shell("touch '" + marker().string() + "'")}, marker(), bigquery);
  // With the preflight on, job ids on this BigQuery connection would be an error; success shows
  // that the check was not made.
  asset.spec.dbt_cloud_job_ids = runtime::dbt::cloud::JobIdSet{42};
  // The flags are left at their defaults while the cache directory is given, so a missing cache
  // means that the step was off and not that it had nowhere to write.
  auto result = run(asset, SyncWorkflowInputs{.default_timeout = hour, .cache_dir = cache_dir()});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(result->success);
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_EQ(connects_, 0);
  EXPECT_FALSE(fs::exists(cache_dir()));
}

TEST_F(RunSyncWorkflow, StageThatCannotRunEndsTheWorkflowWithNothingAfter) {
  const kind::SyncSpec spec{.pre = shell("true"),
                            .run = kind::SyncStep{.args = {"no-such-program-for-vesk"}}};
  // In contrast to a stage that exits with 2, a program that cannot be started gives an error, and
  // the re-evaluation does not follow.
  auto result = run_one_shot(asset_with("orders", spec, marker()));
  ASSERT_FALSE(result);
  // The end of the pattern leaves the system's own wording of the reason open.
  EXPECT_THAT(result.error().to_string(),
              MatchesRegex("failed to spawn process: no-such-program-for-vesk: .*"));
  EXPECT_FALSE(fs::exists(cache_dir()));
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
  // The first row has job ids on a BigQuery connection too, which the second row shows to be an
  // error of its own. That it reports the missing sync instead fixes the order: the spec is looked
  // up before the preflight.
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
    // Removes the list that asset_with always fills, which leaves an asset without a sync.
    if (!row.on_drift) asset.spec.on_drift.clear();
    auto result = run_one_shot(asset);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), row.error);
    // The counter is not reset between rows, so zero here also covers the rows before. With the
    // marker absent, neither a count nor a stage came before the refusal.
    EXPECT_EQ(connects_, 0);
    EXPECT_FALSE(fs::exists(marker()));
  }
}

TEST_F(RunSyncWorkflow, RunsTheSyncOfTheFirstOnDriftEntryOnly) {
  compile::CompiledAsset asset = asset_with("orders", {.run = shell("echo first")}, marker());
  compile::CompiledAsset second = asset_with("orders", {.run = shell("echo second")}, marker());
  // Appends the other asset's entry as the second one; both could run, so the output shows which
  // was chosen.
  asset.spec.on_drift.push_back(second.spec.on_drift.front());
  auto result = run_one_shot(asset);
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_EQ(result->stages.size(), 1u);
  EXPECT_EQ(result->stages[0].stdout_text, "first\n");
}

TEST_F(RunSyncWorkflow, ASpecTheCallerResolvedIsRunWithoutLookingAgain) {
  // The asset's own on-drift list is not read: an asset without one runs the given spec too.
  compile::CompiledAsset asset = asset_with("orders", {.run = shell("echo own")}, marker());
  asset.spec.on_drift.clear();
  // A given spec takes the place of the lookup that would refuse this asset with "sync spec not
  // defined".
  auto result = run(asset, SyncWorkflowInputs{.default_timeout = hour,
                                              .spec = kind::SyncSpec{.run = shell("echo given")}});
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_EQ(result->stages.size(), 1u);
  EXPECT_EQ(result->stages[0].stdout_text, "given\n");
}

TEST_F(RunSyncWorkflow, ForceSkipsTheDbtCloudCheck) {
  compile::CompiledAsset asset =
      asset_with("orders", {.run = shell("touch '" + marker().string() + "'")}, marker(),
                 ResolvedConnection{ResolvedConnection::Dbt{.name = "dbt", .profile = "shop"}});
  // The same combination of job ids and a dbt connection without credentials that the refusal test
  // expects to fail; here force is the difference.
  asset.spec.dbt_cloud_job_ids = runtime::dbt::cloud::JobIdSet{42};
  auto result = run(asset, one_shot(std::nullopt, cache_dir(), /*force=*/true));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(result->success);
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(RunSyncWorkflow, ReEvaluationThatCannotConnectChangesNothing) {
  const ResolvedConnection duckdb{
      warehouse::duckdb::CompiledDuckDb{.name = "wh", .path = "w.duckdb"}};
  auto result =
      run_one_shot(asset_with("orders", {.run = shell("true")}, marker(), duckdb), std::nullopt,
                   ConnectionError{ConnectionError::AuthFailed{"no profile"}});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(result->success);
  // DuckDB is not counted, so this one failed attempt belongs to the re-evaluation. It leaves no
  // cache file and does not turn the successful sync into a failure.
  EXPECT_EQ(connects_, 1);
  EXPECT_FALSE(fs::exists(cache_dir()));
}

}  // namespace
}  // namespace vesk::runtime::sync
