/*
 * Evaluates SQL, Freshness and Command conditions with a fake connection and a clock that stands
 * still, so ages and timestamps are exact. A test first queues the fake's answers, then evaluates,
 * then compares the outcome as text and often the calls the fake recorded, which show what was
 * sent and what was not. Closing the fake's gate holds a query open, which is how time limits and
 * stops are tested. Most tests go through evaluate_asset, which can write to a log; those for
 * stops and cached results call evaluate_conditions, which takes the stop token and the cache.
 */
#include "runtime/evaluate/evaluate_asset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/task/runtime.h"
#include "runtime/log/log_store.h"
#include "support/fake_connection.h"
#include "support/frozen_clock.h"
#include "support/on_drift_entry.h"
#include "support/proc_table.h"
#include "support/temp_dir.h"

namespace vesk::runtime::evaluate {
namespace {

using duration::Duration;
using test_support::FakeConnection;
using test_support::on_drift_entry;
using Call = FakeConnection::Call;
using ConnectionError = warehouse::ConnectionError;
using nlohmann::json;
using namespace std::chrono;
namespace fs = std::filesystem;

// 2024-03-05T10:00:00Z.
const platform::time::SysTime frozen_now = sys_days{year{2024} / March / 5} + hours{10};

Duration dur(const char* text) { return Duration::parse(text).value(); }

// Without a timeout of its own the condition falls under the default limit.
kind::DesiredCondition sql(std::string name, std::string query,
                           std::optional<Duration> timeout = std::nullopt) {
  return kind::DesiredCondition{kind::SqlCondition{
      .name = std::move(name), .query = std::move(query), .timeout = std::move(timeout)}};
}

// Without a column the connection is asked for a query on the table's metadata instead of one on a
// column. The interval is set to 10 minutes throughout, and no test here depends on it.
kind::DesiredCondition fresh(std::string name, const char* max_age,
                             std::optional<std::string> column = std::nullopt,
                             std::optional<Duration> timeout = std::nullopt) {
  return kind::DesiredCondition{kind::FreshnessCondition{.name = std::move(name),
                                                         .max_age = dur(max_age),
                                                         .interval = dur("10m"),
                                                         .column = std::move(column),
                                                         .timeout = std::move(timeout)}};
}

kind::DesiredCondition command(std::string name, std::vector<std::string> run) {
  return kind::DesiredCondition{
      kind::CommandCondition{.name = std::move(name), .run = std::move(run)}};
}

// An error becomes its message, so one string comparison covers success and failure.
std::string text(const std::expected<AssetEvalResult, EvaluateError>& outcome) {
  if (!outcome) return outcome.error().to_string();
  auto json = write_compact(*outcome);
  return json ? *json : json.error().to_string();
}

// Builds the JSON for asset "orders" with a single condition "c". The status is pasted in as raw
// JSON and ready is not worked out from it, so the caller has to keep the two in step.
std::string one_result(const char* type, const char* status, bool ready) {
  return std::string(R"({"assetName":"orders","ready":)") + (ready ? "true" : "false") +
         R"(,"conditions":[{"conditionName":"c","conditionType":")" + type + R"(","status":)" +
         status + "}]}";
}

// An evaluation log that records its writes and answers as the test says.
class FakeLog final : public EvaluateLog {
 public:
  // Holds strings of its own because record_evaluation receives views, which may not outlast the
  // call.
  struct Write {
    std::string evaluation_id;
    AssetEvalResult result;
    std::string started_at;
    std::string finished_at;
  };

  std::expected<void, EvaluateLogError> record_evaluation(std::string_view evaluation_id,
                                                          const AssetEvalResult& result,
                                                          std::string_view started_at,
                                                          std::string_view finished_at) override {
    // Recorded before the failure is looked at, so a test can also count the writes that were
    // refused.
    writes.push_back(Write{std::string(evaluation_id), result, std::string(started_at),
                           std::string(finished_at)});
    if (failure) return std::unexpected(*failure);
    return {};
  }

  std::vector<Write> writes;
  // While this is empty, writes succeed.
  std::optional<EvaluateLogError> failure;
};

class EvaluateAsset : public ::testing::Test {
 protected:
  // Passes the current connection_ on each call, so a test can replace it, or set it to null,
  // between evaluations.
  std::expected<AssetEvalResult, EvaluateError> evaluate(
      std::vector<compile::ResolvedOnDriftEntry> on_drift, EvaluateLog* log = nullptr,
      const Duration& default_timeout = dur("1h")) {
    return evaluate_asset(*runtime_, "orders", on_drift, connection_, default_timeout, log, clock_);
  }
  // Wraps one condition in one entry, with no log and the one-hour default limit.
  std::expected<AssetEvalResult, EvaluateError> evaluate(kind::DesiredCondition condition) {
    return evaluate({on_drift_entry({std::move(condition)})});
  }

  std::unique_ptr<platform::task::Runtime> runtime_ =
      platform::task::Runtime::build({.worker_threads = 2}).value();
  // Time limits still run in real time: a test with a limit of one second ends although this clock
  // does not move.
  test_support::FrozenClock clock_{frozen_now};
  // Shared, because a query that is given up on keeps its own hold on the connection.
  std::shared_ptr<FakeConnection> connection_ = std::make_shared<FakeConnection>();
};

TEST_F(EvaluateAsset, SqlConditionSendsItsQueryUnchangedAndReadsABoolean) {
  // The line break, quoted name, comment and final semicolon would each show if the query were
  // tidied up before sending. The semicolon also shows that ending a single statement with one is
  // allowed.
  const std::string query = "SELECT count(*) = 0\n  FROM orders WHERE \"late\" -- none late\n;";
  struct Row {
    const char* name;
    std::expected<json, ConnectionError> answer;
    std::string expected;
  };
  // The text "True" is taken as a boolean but the number 1 is not, and that is an error rather
  // than drift. Failures of the connection are errors too, so none of them can pass for a false
  // answer.
  const Row rows[] = {
      {"true_is_ready", true, one_result("SQL", R"({"state":"ready"})", true)},
      {"text_true_is_ready", "True", one_result("SQL", R"({"state":"ready"})", true)},
      {"false_drifts", false,
       one_result("SQL", R"({"state":"drifted","reason":"condition returned false"})", false)},
      {"number_is_no_answer", 1,
       "unexpected query result: SQL condition must return a scalar boolean (true/false), got: 1"},
      {"query_failed", FakeConnection::query_failed("query returned no rows"),
       "connection error: query failed: query returned no rows"},
      {"http_failed", std::unexpected(ConnectionError{ConnectionError::Http{"http status: 503"}}),
       "connection error: http error: http status: 503"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new fake per row starts with no recorded calls, so the check below sees this row's query
    // alone.
    connection_ = std::make_shared<FakeConnection>();
    connection_->answer_scalar(row.answer);
    EXPECT_EQ(text(evaluate(sql("c", query))), row.expected);
    EXPECT_EQ(connection_->calls(), (std::vector<Call>{{"query_scalar", {query}}}));
  }
}

TEST_F(EvaluateAsset, RefusedQueryRunsNothing) {
  struct Row {
    const char* name;
    const char* query;
    const char* error;
  };
  const char* prefix = "SQL query must be a single SELECT statement (read-only direct access): ";
  // The WITH row begins like a read but ends in an INSERT, so looking at the first word would not
  // be enough. For a query that does not parse, the message gives the place instead of the text:
  // column 8 is the opening quote after "SELECT ".
  const Row rows[] = {
      {"delete", "DELETE FROM orders", "DELETE FROM orders"},
      {"two_queries", "SELECT 1; SELECT 2", "SELECT 1; SELECT 2"},
      {"empty", "", ""},
      {"with_then_insert", "WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x",
       "WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x"},
      {"does_not_parse", "SELECT 'unterminated", "unterminated string literal at line 1, column 8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Were the query sent by mistake, it would get a good answer, and the row would fail on its
    // text as well as on the recorded call.
    connection_->answer_scalar(true);
    EXPECT_EQ(text(evaluate(sql("c", row.query))), std::string(prefix) + row.error);
    EXPECT_TRUE(connection_->calls().empty());
  }
}

TEST_F(EvaluateAsset, FreshnessAsksForTheAssetsTableAndComparesTheAge) {
  struct Row {
    const char* name;
    std::optional<std::string> column;
    std::expected<std::string, ConnectionError> freshness_sql;
    std::optional<std::expected<json, ConnectionError>> answer;  // absent: not asked
    std::string expected;
    std::vector<Call> calls;
  };
  const std::string max_query = "SELECT max(updated_at) FROM orders";
  // The age is measured against 10:00:00. A value of 09:00:00 is exactly 3600 seconds old and
  // still ready, so the limit itself counts as fresh. The number 1709629199 is one second earlier,
  // which makes 3601 and drifts. The same rows show that a time may come as text or as epoch
  // seconds. When the connection refuses to build the query, no query is sent at all.
  const Row rows[] = {
      {"column_and_fresh_value",
       "updated_at",
       max_query,
       json("2024-03-05T09:00:00Z"),
       one_result("Freshness", R"({"state":"ready"})", true),
       {{"freshness_sql", {"orders", "updated_at"}}, {"query_scalar", {max_query}}}},
      {"metadata_and_stale_value",
       std::nullopt,
       "SELECT last_altered",
       json(1709629199),
       one_result("Freshness",
                  R"({"state":"drifted","reason":"last updated 3601s ago, max age is 3600s"})",
                  false),
       {{"freshness_sql", {"orders"}}, {"query_scalar", {"SELECT last_altered"}}}},
      {"freshness_sql_refused",
       std::nullopt,
       FakeConnection::query_failed(
           "DuckDB does not support metadata-based freshness; specify a column"),
       std::nullopt,
       "connection error: query failed: DuckDB does not support metadata-based freshness; "
       "specify a column",
       {{"freshness_sql", {"orders"}}}},
      {"query_failed",
       "updated_at",
       max_query,
       FakeConnection::query_failed("no such table"),
       "connection error: query failed: no such table",
       {{"freshness_sql", {"orders", "updated_at"}}, {"query_scalar", {max_query}}}},
      {"value_is_no_time",
       "updated_at",
       max_query,
       json(nullptr),
       "unexpected query result: Freshness condition must return a timestamp (RFC3339 string or "
       "Unix epoch seconds), got: null",
       {{"freshness_sql", {"orders", "updated_at"}}, {"query_scalar", {max_query}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    connection_ = std::make_shared<FakeConnection>();
    connection_->answer_freshness_sql(row.freshness_sql);
    // A row without an answer queues none, as its evaluation should end before the query.
    if (row.answer) connection_->answer_scalar(*row.answer);
    EXPECT_EQ(text(evaluate(fresh("c", "1h", row.column))), row.expected);
    // Also checks the order: the connection first builds the freshness query, and what it returned
    // is then sent as it stands.
    EXPECT_EQ(connection_->calls(), row.calls);
  }
}

TEST_F(EvaluateAsset, WarehouseConditionsNeedAConnection) {
  // The error names the condition, and a Command condition is evaluated all the same because it
  // does not use the connection.
  connection_ = nullptr;
  EXPECT_EQ(text(evaluate(sql("counts", "SELECT true"))),
            "condition 'counts' requires a DB connection, but none is configured");
  EXPECT_EQ(text(evaluate(fresh("recent", "1h"))),
            "condition 'recent' requires a DB connection, but none is configured");
  EXPECT_EQ(text(evaluate(command("c", {"true"}))),
            one_result("Command", R"({"state":"ready"})", true));
}

TEST_F(EvaluateAsset, ResultsFollowTheEntriesInOrder) {
  // Scalar answers are used up in the order of the queries: true for "a", false for "b" and the
  // time for "c", which is 60 seconds old and so within its hour.
  connection_->answer_scalar(true);
  connection_->answer_scalar(false);
  connection_->answer_freshness_sql("SELECT max(at) FROM orders");
  connection_->answer_scalar("2024-03-05T09:59:00Z");
  // The results form one flat list across the entries, and the empty entry adds nothing. The drift
  // of "b" makes the asset not ready but does not keep "c" and "d" from being evaluated.
  auto outcome = evaluate({on_drift_entry({sql("a", "SELECT true"), sql("b", "SELECT false")}),
                           on_drift_entry({}),
                           on_drift_entry({fresh("c", "1h", "at"), command("d", {"true"})})});
  EXPECT_EQ(text(outcome),
            R"({"assetName":"orders","ready":false,"conditions":[)"
            R"({"conditionName":"a","conditionType":"SQL","status":{"state":"ready"}},)"
            R"({"conditionName":"b","conditionType":"SQL","status":{"state":"drifted",)"
            R"("reason":"condition returned false"}},)"
            R"({"conditionName":"c","conditionType":"Freshness","status":{"state":"ready"}},)"
            R"({"conditionName":"d","conditionType":"Command","status":{"state":"ready"}}]})");
}

TEST_F(EvaluateAsset, NoConditionsIsReady) {
  const char* ready = R"({"assetName":"orders","ready":true,"conditions":[]})";
  // Naming the type picks the overload that takes entries. An asset without conditions is ready,
  // since nothing in it has drifted.
  EXPECT_EQ(text(evaluate(std::vector<compile::ResolvedOnDriftEntry>{})), ready);
  EXPECT_EQ(text(evaluate({on_drift_entry({}), on_drift_entry({})})), ready);
  EXPECT_TRUE(connection_->calls().empty());
}

TEST_F(EvaluateAsset, FirstErrorDropsTheResultsAndStopsTheWalk) {
  connection_->answer_scalar(true);
  connection_->answer_scalar(FakeConnection::query_failed("boom"));
  // Queued although it should stay unused: if the walk went on, "c" would succeed and its query
  // would show in the calls.
  connection_->answer_scalar(true);
  auto outcome = evaluate({on_drift_entry({sql("a", "SELECT 1 = 1"), sql("b", "SELECT 2 = 2")}),
                           on_drift_entry({sql("c", "SELECT 3 = 3")})});
  // The result of "a" is lost, because an evaluation gives either all its results or an error.
  EXPECT_EQ(text(outcome), "connection error: query failed: boom");
  EXPECT_EQ(connection_->calls(), (std::vector<Call>{{"query_scalar", {"SELECT 1 = 1"}},
                                                     {"query_scalar", {"SELECT 2 = 2"}}}));
}

TEST_F(EvaluateAsset, QueryPastItsLimitIsAbandonedAndKeepsItsConnection) {
  // From here on a query is sent but gets no answer until the gate opens.
  connection_->close_gate();
  connection_->answer_scalar(true);
  EXPECT_EQ(text(evaluate(sql("slow", "SELECT true", dur("1s")))),
            "condition 'slow' timed out after 1s");
  // The abandoned query still holds a share of the connection, so dropping ours frees nothing
  // under it; it ends once the warehouse answers.
  FakeConnection* fake = connection_.get();
  std::weak_ptr<FakeConnection> alive = connection_;
  connection_.reset();
  EXPECT_FALSE(alive.expired());
  fake->open_gate();
  // The last share is released when the abandoned query finishes, some time after the gate opens,
  // so this has to wait.
  EXPECT_TRUE(test_support::eventually([&] { return alive.expired(); }));
}

TEST_F(EvaluateAsset, DefaultLimitAppliesToConditionsWithoutTimeout) {
  connection_->close_gate();
  connection_->answer_freshness_sql("SELECT max(at) FROM orders");
  // The limit of 1.5 seconds covers freshness conditions as well, and the message gives it in
  // whole seconds.
  auto outcome =
      evaluate({on_drift_entry({fresh("recent", "1h", "at")})}, nullptr, dur("1s 500ms"));
  EXPECT_EQ(text(outcome), "condition 'recent' timed out after 1s");
  // Lets the abandoned query finish before the fixture is taken down.
  connection_->open_gate();
}

TEST_F(EvaluateAsset, AStopAbandonsTheRunningConditionAndStartsNoOther) {
  const test_support::TempDir dir;
  const std::string started = (dir.path() / "started").string();
  const std::string release = (dir.path() / "release").string();
  const std::string never = (dir.path() / "never").string();
  // Announces itself by creating one file, then loops until another appears, so that it is certain
  // to be running when the stop comes.
  const std::string waiter =
      "touch '" + started + "'; while [ ! -e '" + release + "' ]; do sleep 0.05; done";
  struct Row {
    const char* name;
    kind::DesiredCondition waiting;
    // Tells when the condition is under way. A stop that came sooner would test the other case, in
    // which nothing starts.
    std::function<bool()> is_waiting;
  };
  const Row rows[] = {
      {"query", sql("counts", "SELECT true"),
       [this] { return connection_->wait_for_calls(1, 30s); }},
      {"command", command("check", {"sh", "-c", waiter}),
       [&started] { return test_support::eventually([&] { return fs::exists(started); }); }},
  };
  // Closed for both rows, though it matters to the query row alone: that query would otherwise be
  // answered before the stop.
  connection_->close_gate();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<compile::ResolvedOnDriftEntry> on_drift = {
        on_drift_entry({row.waiting, command("after", {"touch", never})})};
    std::stop_source stop;
    // Declared after the stop source, so at the end of each round the thread is joined while the
    // source still exists. If the condition does not get under way, no stop is requested and the
    // text below cannot match.
    std::jthread stopper([&] {
      if (row.is_waiting()) stop.request_stop();
    });
    EXPECT_EQ(text(evaluate_conditions(*runtime_, "orders", on_drift, connection_, dur("1h"), {},
                                       clock_, stop.get_token())),
              "evaluation cancelled");
  }
  // Both rows put a command that creates this file behind the waiting one, so one check covers
  // them.
  EXPECT_FALSE(fs::exists(never));
  // The abandoned command was ended and reaped before the call returned.
  EXPECT_TRUE(test_support::own_children().empty());
  // Releases whatever might still wait: a script through this file, the held query through the
  // gate.
  dir.write("release", "");
  connection_->open_gate();

  // Under a stop that has already come, not even the first condition starts.
  std::stop_source stopped;
  stopped.request_stop();
  const std::vector<compile::ResolvedOnDriftEntry> on_drift = {
      on_drift_entry({command("c", {"touch", never})})};
  EXPECT_EQ(text(evaluate_conditions(*runtime_, "orders", on_drift, connection_, dur("1h"), {},
                                     clock_, stopped.get_token())),
            "evaluation cancelled");
  EXPECT_FALSE(fs::exists(never));
}

TEST_F(EvaluateAsset, CachedResultsStandInForTheirConditions) {
  // The key is the condition's name, while the stored result carries another name and type. They
  // come out unchanged below, so a cached result is taken whole and not rebuilt from the
  // condition.
  const CachedResults cached = {
      {"counts", ConditionResult{"stored-name", "Custom",
                                 ConditionStatus{ConditionStatus::Drifted{"from the cache"}}}}};
  // With a limit of one nanosecond the SQL condition would time out if it were evaluated, so a
  // result shows that the cache was used. "check" is not in the cache and runs.
  const std::vector<compile::ResolvedOnDriftEntry> on_drift = {
      on_drift_entry({sql("counts", "SELECT true", dur("1ns")), command("check", {"true"})})};
  auto outcome =
      evaluate_conditions(*runtime_, "orders", on_drift, connection_, dur("1h"), cached, clock_);
  EXPECT_EQ(text(outcome),
            R"({"assetName":"orders","ready":false,"conditions":[)"
            R"({"conditionName":"stored-name","conditionType":"Custom","status":)"
            R"({"state":"drifted","reason":"from the cache"}},)"
            R"({"conditionName":"check","conditionType":"Command","status":{"state":"ready"}}]})");
  EXPECT_TRUE(connection_->calls().empty());

  // Without a connection, a cached SQL condition needs none, an uncached freshness one does.
  const std::vector<compile::ResolvedOnDriftEntry> mixed = {
      on_drift_entry({sql("counts", "SELECT true"), fresh("recent", "1h")})};
  EXPECT_EQ(
      text(evaluate_conditions(*runtime_, "orders", mixed, nullptr, dur("1h"), cached, clock_)),
      "condition 'recent' requires a DB connection, but none is configured");
}

TEST_F(EvaluateAsset, LogStoreRecordsAFinishedEvaluationUnderANewId) {
  FakeLog log;
  connection_->answer_scalar(false);
  // A drifted evaluation is a finished one and is logged like a ready one.
  auto outcome = evaluate({on_drift_entry({sql("c", "SELECT false")})}, &log);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  ASSERT_TRUE(outcome->evaluation_id.has_value());
  // The form of a random UUID: the third group begins with the version digit 4 and the fourth with
  // 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(*outcome->evaluation_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));
  ASSERT_EQ(log.writes.size(), 1u);
  EXPECT_EQ(log.writes[0].evaluation_id, *outcome->evaluation_id);
  // The log gets the id as an argument of its own, while the result it receives has none yet. The
  // id is therefore removed from a copy before comparing.
  AssetEvalResult logged = *outcome;
  logged.evaluation_id.reset();
  EXPECT_EQ(log.writes[0].result, logged);
  // Start and end are equal because the clock does not move. UTC is written as "+00:00", not as
  // "Z".
  EXPECT_EQ(log.writes[0].started_at, "2024-03-05T10:00:00+00:00");
  EXPECT_EQ(log.writes[0].finished_at, "2024-03-05T10:00:00+00:00");

  // Two evaluations get two ids, even under a clock that does not move.
  connection_->answer_scalar(true);
  auto second = evaluate({on_drift_entry({sql("c", "SELECT true")})}, &log);
  ASSERT_TRUE(second && second->evaluation_id);
  EXPECT_NE(*second->evaluation_id, *outcome->evaluation_id);
}

TEST_F(EvaluateAsset, TheLogStoreIsAnEvaluationLog) {
  test_support::TempDir dir;
  auto store = log::LogStore::open(dir.path() / "logs.db", dir.path() / "logs");
  ASSERT_TRUE(store) << store.error().to_string();
  connection_->answer_scalar(true);
  connection_->answer_scalar(false);
  // The same call as with FakeLog, but the store writes to a real database in the temporary
  // directory.
  auto outcome =
      evaluate({on_drift_entry({sql("a", "SELECT true"), sql("b", "SELECT false")})}, &*store);
  ASSERT_TRUE(outcome && outcome->evaluation_id);

  // Reads through the store's own database handle. Ordering by rowid gives the rows in the order
  // they were inserted.
  auto rows = store->database().prepare(
      "SELECT evaluation_id, condition_name, result, detail, started_at FROM evaluate_logs "
      "ORDER BY rowid");
  ASSERT_TRUE(rows);
  std::vector<std::string> seen;
  // A failed step ends the loop just as the last row does; the comparison below would then find
  // rows missing.
  while (rows->step().value_or(false)) {
    std::string row;
    for (int column = 0; column < 5; ++column) {
      // Joins the five columns with "|" and puts none after the last.
      row += std::string(rows->column_text(column)) + (column < 4 ? "|" : "");
    }
    seen.push_back(row);
  }
  const std::string& id = *outcome->evaluation_id;
  // One row per condition, tied together by the shared id. A ready condition has no detail, which
  // leaves "||" in its row.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      id + "|a|Ready||2024-03-05T10:00:00+00:00",
                      id + "|b|Drifted|condition returned false|2024-03-05T10:00:00+00:00"}));
}

TEST_F(EvaluateAsset, WithoutLogStoreTheIdStaysAbsent) {
  connection_->answer_scalar(true);
  // An id belongs to a log record, so none is made up when there is no log.
  auto outcome = evaluate({on_drift_entry({sql("c", "SELECT true")})});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_FALSE(outcome->evaluation_id.has_value());
}

TEST_F(EvaluateAsset, FailedLogWriteFailsTheEvaluation) {
  FakeLog log;
  log.failure = EvaluateLogError{"sqlite error: database is locked"};
  connection_->answer_scalar(true);
  // The condition itself was ready, yet the caller gets just the log's error, so a result is not
  // handed out as logged when it was not.
  EXPECT_EQ(text(evaluate({on_drift_entry({sql("c", "SELECT true")})}, &log)),
            "log error: sqlite error: database is locked");
  // A single write means that the failure is reported at once and not tried again.
  EXPECT_EQ(log.writes.size(), 1u);
}

TEST_F(EvaluateAsset, FailedEvaluationWritesNoLog) {
  FakeLog log;
  connection_->answer_scalar(FakeConnection::query_failed("boom"));
  EXPECT_EQ(text(evaluate({on_drift_entry({sql("c", "SELECT true")})}, &log)),
            "connection error: query failed: boom");
  // The log is written once all conditions have given a result, so an evaluation that breaks off
  // leaves no partial record.
  EXPECT_TRUE(log.writes.empty());
}

}  // namespace
}  // namespace vesk::runtime::evaluate
