/*
 * Drives LogStore against a real SQLite file and log directory in a temporary folder, then checks
 * the outcome with raw SQL, file reads and returned entries. A sync log writes its stage files and
 * inserts its rows in one transaction, so a failed insert takes back rows but not files. Lock
 * waits and skips live in the same table under a stage name built from the attempt number. Reading
 * goes two ways: latest_sync_log picks one execution of an asset, and extract_rows_jsonl sends the
 * rows past a given rowid to a file descriptor as JSON lines.
 */
#include "runtime/log/log_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/unique_fd.h"
#include "platform/sqlite/transaction.h"
#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::log {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
namespace sqlite = platform::sqlite;
using evaluate::AssetEvalResult;
using evaluate::ConditionResult;
using evaluate::ConditionStatus;

// Each row of `sql` as its columns' texts ("NULL" for NULL), columns joined by '|'.
std::vector<std::string> query(LogStore& store, const std::string& sql) {
  auto statement = store.database().prepare(sql);
  if (!statement) throw std::runtime_error(statement.error().to_string());
  std::vector<std::string> rows;
  // A failed step counts as false and ends the loop just as the last row does, so it shows up as
  // missing rows in the comparison.
  while (statement->step().value_or(false)) {
    std::string row;
    for (int column = 0; column < statement->column_count(); ++column) {
      if (column > 0) row += '|';
      // The column type tells NULL from an empty text, which prints as nothing between two bars.
      row += statement->column_type(column) == sqlite::ValueType::null
                 ? "NULL"
                 : std::string(statement->column_text(column));
    }
    rows.push_back(row);
  }
  return rows;
}

// gtest builds a new fixture for each test, so no rows or files carry over between tests. The two
// path helpers create nothing, which lets tests check that a path does not exist yet, and open()
// can be called again on the same database.
class LogStoreTest : public ::testing::Test {
 protected:
  fs::path db_path() const { return dir_.path() / "logs.db"; }
  fs::path logs_dir() const { return dir_.path() / "logs"; }
  LogStore open() {
    auto store = LogStore::open(db_path(), logs_dir());
    // ASSERT macros need a function returning void, so a failed open throws here and gtest reports
    // the exception as a test failure.
    if (!store) throw std::runtime_error(store.error().to_string());
    return std::move(*store);
  }

  test_support::TempDir dir_;
};

// The texts derive from the stage, so "run" yields "run out" and "run err", and a file that got
// the wrong stage's output is noticed. Start and finish are the same moment.
StageLogRecord stage_result(const std::string& stage, int exit_code, std::string started_at) {
  return StageLogRecord{.stage = stage,
                        .exit_code = exit_code,
                        .stdout_text = stage + " out",
                        .stderr_text = stage + " err",
                        .started_at = started_at,
                        .finished_at = started_at};
}

// The starts lie one second apart, which gives the stages distinct file names and a definite
// order. Only run has a non-zero exit code, so a mixed-up row is visible. Execution id and stage
// form the primary key: two calls on one store need different ids.
SyncLogRecord three_stages(const std::string& execution_id, const std::string& asset) {
  return SyncLogRecord{.execution_id = execution_id,
                       .asset_name = asset,
                       .stages = {stage_result("pre", 0, "2024-03-05T10:00:00Z"),
                                  stage_result("run", 2, "2024-03-05T10:00:01Z"),
                                  stage_result("post", 0, "2024-03-05T10:00:02Z")}};
}

TEST_F(LogStoreTest, OpenCreatesTheTablesAndKeepsExistingRows) {
  {
    // The enclosing block destroys this store before the second open, so the row read later must
    // come from the database file.
    LogStore store = open();
    EXPECT_EQ(query(store, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"evaluate_logs", "sync_evaluations", "sync_logs"}));
    ASSERT_TRUE(store.write_sync_lock_log("e1", "a", 1, "waiting", "2024-03-05T10:00:00Z"));
  }
  LogStore again = open();
  // Attempt 1 is stored as the stage lock_retry_1.
  EXPECT_EQ(query(again, "SELECT stage FROM sync_logs"), std::vector<std::string>{"lock_retry_1"});
  // Neither opening the store nor writing a lock row creates the logs directory.
  EXPECT_FALSE(fs::exists(logs_dir()));
}

TEST_F(LogStoreTest, OpenFailsWhenTheDirectoryIsMissing) {
  // SQLite creates a missing database file but not its parent directory, so the missing "no" makes
  // the open fail.
  auto store = LogStore::open(dir_.path() / "no" / "logs.db", logs_dir());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().to_string(), "sqlite error: unable to open database file: " +
                                           (dir_.path() / "no" / "logs.db").string());
}

// Cut short at the NUL, either path would name another file: nothing may be opened or created.
TEST_F(LogStoreTest, OpenRefusesPathsHoldingANul) {
  // Length 2 keeps the NUL and the x. Without it the literal would count as empty and both paths
  // below would be valid.
  const std::string nul("\0x", 2);
  // One path is bad per round, so each of the two checks has to work by itself.
  for (const auto& [db, logs] : {std::pair{db_path().native() + nul, logs_dir().native()},
                                 std::pair{db_path().native(), logs_dir().native() + nul}}) {
    auto store = LogStore::open(db, logs);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().to_string(), "I/O error: path contains a NUL character");
    // This matters most in the second round: the database path is fine there, yet the logs path
    // must be refused before the database is created.
    EXPECT_FALSE(fs::exists(db_path()));
  }
}

TEST_F(LogStoreTest, WritesOneEvaluationRowPerCondition) {
  LogStore store = open();
  const AssetEvalResult result{
      .asset_name = "orders",
      .ready = false,
      .conditions = {ConditionResult{"fresh", "Freshness", {ConditionStatus::Ready{}}},
                     ConditionResult{"rows", "SQL", {ConditionStatus::Drifted{"no rows"}}}}};
  ASSERT_TRUE(
      store.write_evaluate_log("ev1", result, "2024-03-05T10:00:00Z", "2024-03-05T10:00:09Z"));
  // An evaluation without conditions succeeds and adds no row, which is why ev2 is absent from the
  // expected list.
  ASSERT_TRUE(store.write_evaluate_log("ev2", AssetEvalResult{.asset_name = "empty"},
                                       "2024-03-05T11:00:00Z", "2024-03-05T11:00:00Z"));
  // A status fills two columns, its name and its detail. Ready has no detail, hence the two bars
  // in a row, while Drifted carries "no rows". The last column is the day taken from the start
  // timestamp.
  EXPECT_EQ(
      query(store, "SELECT * FROM evaluate_logs ORDER BY rowid"),
      (std::vector<std::string>{
          "ev1|fresh|orders|Freshness|2024-03-05T10:00:00Z|2024-03-05T10:00:09Z|Ready||2024-03-05",
          "ev1|rows|orders|SQL|2024-03-05T10:00:00Z|2024-03-05T10:00:09Z|Drifted|no "
          "rows|2024-03-05"}));
}

TEST_F(LogStoreTest, EvaluationWritesAreAllOrNothing) {
  LogStore store = open();
  const ConditionResult ready{"c", "SQL", {ConditionStatus::Ready{}}};
  struct Row {
    const char* name;
    AssetEvalResult result;
    const char* started_at;
    const char* error;
  };
  // The day comes from the start timestamp, so a start without a full date is refused: the first
  // has a one-digit month and the second has only a year.
  const Row rows[] = {
      {"bad_timestamp",
       {.asset_name = "a", .conditions = {ready}},
       "2024-3-05T10:00:00Z",
       "invalid timestamp format: 2024-3-05T10:00:00Z"},
      {"short_timestamp",
       {.asset_name = "a", .conditions = {ready}},
       "2024",
       "invalid timestamp format: 2024"},
      // The second row repeats the first one's primary key: the first is rolled back too.
      {"repeated_condition",
       {.asset_name = "a", .conditions = {ready, ready}},
       "2024-03-05T10:00:00Z",
       "sqlite error: UNIQUE constraint failed: evaluate_logs.evaluation_id, "
       "evaluate_logs.condition_name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto written =
        store.write_evaluate_log("ev", row.result, row.started_at, "2024-03-05T10:00:01Z");
    EXPECT_EQ(written ? "" : written.error().to_string(), row.error);
    // The cases share one store, so a row left behind by one of them would also upset the count of
    // the next.
    EXPECT_EQ(query(store, "SELECT count(*) FROM evaluate_logs"), std::vector<std::string>{"0"});
  }
}

TEST_F(LogStoreTest, SyncLogWritesFilesAndRowsAndReadsThemBack) {
  LogStore store = open();
  auto paths = store.write_sync_log(three_stages("ex1", "orders"));
  ASSERT_TRUE(paths) << paths.error().to_string();
  ASSERT_EQ(paths->size(), 3u);
  const fs::path day = logs_dir() / "orders" / "2024" / "03" / "05";
  // Paths come back in the order of the record's stages: index 1 is run and index 2 is post.
  EXPECT_EQ((*paths)[1].stdout_path, day / "2024-03-05T10-00-01Z_run.stdout");
  EXPECT_EQ(read_file((*paths)[1].stdout_path), "run out");
  EXPECT_EQ(read_file((*paths)[2].stderr_path), "post err");

  auto entries = store.latest_sync_log("orders");
  ASSERT_TRUE(entries) << entries.error().to_string();
  ASSERT_EQ(entries->size(), 3u);
  // The record never sets a sync type, yet the entry reads "sync". Lock rows carry "waiting" or
  // "skipped" in the same field.
  const SyncLogEntry expected{.execution_id = "ex1",
                              .stage = "run",
                              .asset_name = "orders",
                              .sync_type = "sync",
                              .started_at = "2024-03-05T10:00:01Z",
                              .finished_at = "2024-03-05T10:00:01Z",
                              .exit_code = 2,
                              .stdout_path = (day / "2024-03-05T10-00-01Z_run.stdout").string(),
                              .stderr_path = (day / "2024-03-05T10-00-01Z_run.stderr").string(),
                              .date = "2024-03-05"};
  EXPECT_EQ((*entries)[1], expected);
  EXPECT_EQ((*entries)[0].stage, "pre");
  EXPECT_EQ((*entries)[2].stage, "post");

  // A record without stages is a success with an empty list of paths, not an error.
  auto empty = store.write_sync_log(SyncLogRecord{.execution_id = "ex0", .asset_name = "x"});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(LogStoreTest, FailedSyncLogRollsBackRowsButKeepsTheFiles) {
  LogStore store = open();
  // A row already holding the third stage's primary key makes its insert fail.
  ASSERT_TRUE(store.database().execute_batch(
      "INSERT INTO sync_logs (execution_id, stage, asset_name, sync_type, started_at, "
      "finished_at, date) VALUES ('ex1', 'post', 'other', 'sync', 't', 't', 'd')"));
  // Stages pre and run have free keys, so the conflict arises only at post, when there are earlier
  // inserts to undo.
  auto paths = store.write_sync_log(three_stages("ex1", "orders"));
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error().to_string(),
            "sqlite error: UNIQUE constraint failed: sync_logs.execution_id, sync_logs.stage");
  // Only the row planted above remains; pre and run went with the failed post.
  EXPECT_EQ(query(store, "SELECT asset_name, stage FROM sync_logs"),
            std::vector<std::string>{"other|post"});
  const fs::path day = logs_dir() / "orders" / "2024" / "03" / "05";
  // The files are outside the transaction. All six must exist, those of post too, so a stage's
  // files are written before its insert and no rollback removes them.
  for (const char* name :
       {"2024-03-05T10-00-00Z_pre", "2024-03-05T10-00-01Z_run", "2024-03-05T10-00-02Z_post"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::exists(day / (std::string(name) + ".stdout")));
    EXPECT_TRUE(fs::exists(day / (std::string(name) + ".stderr")));
  }
  // The store is usable afterwards: the transaction is closed.
  EXPECT_FALSE(store.database().in_transaction());
  // A new id is needed because ex1 with post is still taken. The starts are unchanged, so this
  // call writes to the same file paths as the failed one.
  EXPECT_TRUE(store.write_sync_log(three_stages("ex2", "orders")));
}

TEST_F(LogStoreTest, SyncLogRefusesUnsafeNamesAndTimestampsBeforeWriting) {
  LogStore store = open();
  struct Row {
    const char* name;
    std::string asset;
    std::string started_at;
    std::string error;
  };
  // The asset becomes a directory name and the start becomes part of a file name, so separators
  // and ".." are refused in both, while single dots as in "a.b" or ".hidden" pass. In the nul row
  // the lengths keep the NUL inside the strings: the message prefix has 20 characters and the name
  // 3, which makes 23.
  const Row rows[] = {
      {"empty", "", "2024-03-05T10:00:00Z", "invalid asset name: "},
      {"dot", ".", "2024-03-05T10:00:00Z", "invalid asset name: ."},
      {"dot_dot", "..", "2024-03-05T10:00:00Z", "invalid asset name: .."},
      {"inner_dot_dot", "x..y", "2024-03-05T10:00:00Z", "invalid asset name: x..y"},
      {"slash", "a/b", "2024-03-05T10:00:00Z", "invalid asset name: a/b"},
      {"backslash", "a\\b", "2024-03-05T10:00:00Z", "invalid asset name: a\\b"},
      {"nul", std::string("a\0b", 3), "2024-03-05T10:00:00Z",
       std::string("invalid asset name: a\0b", 23)},
      {"bad_date", "a", "2024-3-05T10:00:00Z", "invalid timestamp format: 2024-3-05T10:00:00Z"},
      {"slash_in_time", "a", "2024-03-05T10:00/../../x",
       "invalid timestamp format: 2024-03-05T10:00/../../x"},
      {"dot_dot_day", "a", "2024-03-..T10", "invalid timestamp format: 2024-03-..T10"},
      {"dotted_name_ok", "a.b", "2024-03-05T10:00:00Z", ""},
      {"hidden_name_ok", ".hidden", "2024-03-05T10:00:00Z", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The tested start belongs to the second stage, behind a valid first one. Checking stage by
    // stage while writing would leave files of pre before the bad start is found, and the
    // directory list at the end would show it.
    SyncLogRecord result{.execution_id = row.name,
                         .asset_name = row.asset,
                         .stages = {stage_result("pre", 0, "2024-03-05T09:00:00Z"),
                                    stage_result("run", 0, row.started_at)}};
    auto written = store.write_sync_log(result);
    // An empty expected error stands for success.
    EXPECT_EQ(written ? "" : written.error().to_string(), row.error);
    if (!row.error.empty()) {
      EXPECT_EQ(query(store, "SELECT count(*) FROM sync_logs WHERE execution_id = '" +
                                 std::string(row.name) + "'"),
                std::vector<std::string>{"0"});
    }
  }
  // Nothing was written for a refused call: only the accepted assets have directories.
  std::vector<std::string> assets;
  for (const auto& entry : fs::directory_iterator(logs_dir())) {
    assets.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(assets.begin(), assets.end());
  EXPECT_EQ(assets, (std::vector<std::string>{".hidden", "a.b"}));
}

TEST_F(LogStoreTest, LockRowsHaveNoExitCodeOrPaths) {
  LogStore store = open();
  ASSERT_TRUE(store.write_sync_lock_log("lk", "orders", 2, "waiting", "2024-03-05T10:00:00Z"));
  // Same execution and same attempt mean the same key, so this plain write fails even though its
  // sync type differs. Replacing a wait takes write_sync_lock_skip.
  auto again = store.write_sync_lock_log("lk", "orders", 2, "skipped", "2024-03-05T10:00:05Z");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(),
            "sqlite error: UNIQUE constraint failed: sync_logs.execution_id, sync_logs.stage");
  // Attempt 3 has a free key, which leaves the timestamp as the only reason to fail.
  auto bad = store.write_sync_lock_log("lk", "orders", 3, "waiting", "yesterday");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid timestamp format: yesterday");

  auto entries = store.latest_sync_log("orders");
  ASSERT_TRUE(entries);
  // Neither failed call added an entry or changed the first one.
  ASSERT_EQ(entries->size(), 1u);
  auto json = write_compact(entries->front());
  ASSERT_TRUE(json);
  // The single moment passed in fills both startedAt and finishedAt. The exit code and the paths
  // do not exist for a lock row and appear as null instead of being left out.
  EXPECT_EQ(
      *json,
      R"({"executionId":"lk","stage":"lock_retry_2","assetName":"orders","syncType":"waiting",)"
      R"("startedAt":"2024-03-05T10:00:00Z","finishedAt":"2024-03-05T10:00:00Z",)"
      R"("exitCode":null,"stdoutPath":null,"stderrPath":null,"date":"2024-03-05"})");
}

TEST_F(LogStoreTest, ASkipTakesThePlaceOfTheLastWaitOfItsAttempt) {
  LogStore store = open();
  ASSERT_TRUE(store.write_sync_lock_log("lk", "orders", 1, "waiting", "2024-03-05T10:00:00Z"));
  ASSERT_TRUE(store.write_sync_lock_log("lk", "orders", 2, "waiting", "2024-03-05T10:15:00Z"));
  // This wait has the same attempt number under another execution, so it shows that the skip
  // matches on both parts of the key.
  ASSERT_TRUE(store.write_sync_lock_log("other", "orders", 2, "waiting", "2024-03-05T10:15:00Z"));
  ASSERT_TRUE(store.write_sync_lock_skip("lk", "orders", 2, "2024-03-05T10:15:01Z"));
  // No attempt at all: the skip row stands alone.
  ASSERT_TRUE(store.write_sync_lock_skip("none", "orders", 0, "2024-03-05T11:00:00Z"));
  // The refused call must leave the earlier skip as it was, with its time of 10:15:01.
  auto bad = store.write_sync_lock_skip("lk", "orders", 2, "yesterday");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid timestamp format: yesterday");

  // The rowid tells an update in place from a delete followed by an insert: the skip keeps rowid
  // 2, whereas a fresh row would have been numbered after 3. With no wait to replace, the skip of
  // "none" is inserted as row 4.
  EXPECT_EQ(query(store,
                  "SELECT rowid, execution_id, stage, sync_type, started_at, finished_at, "
                  "exit_code, stdout_path, date FROM sync_logs ORDER BY rowid"),
            (std::vector<std::string>{
                "1|lk|lock_retry_1|waiting|2024-03-05T10:00:00Z|2024-03-05T10:00:00Z|NULL|NULL|"
                "2024-03-05",
                "2|lk|lock_retry_2|skipped|2024-03-05T10:15:01Z|2024-03-05T10:15:01Z|NULL|NULL|"
                "2024-03-05",
                "3|other|lock_retry_2|waiting|2024-03-05T10:15:00Z|2024-03-05T10:15:00Z|NULL|"
                "NULL|2024-03-05",
                "4|none|lock_retry_0|skipped|2024-03-05T11:00:00Z|2024-03-05T11:00:00Z|NULL|NULL|"
                "2024-03-05"}));
}

TEST_F(LogStoreTest, LatestSyncLogReturnsTheNewestExecutionOldestRowFirst) {
  LogStore store = open();
  SyncLogRecord older = three_stages("old", "orders");
  SyncLogRecord newer{.execution_id = "new",
                      .asset_name = "orders",
                      .stages = {stage_result("run", 0, "2024-03-06T08:00:00Z"),
                                 stage_result("post", 0, "2024-03-06T08:00:01Z")}};
  // The newer execution is written first, so rowids run against the start times. Choosing by
  // highest rowid would return "old"; choosing by start returns "new".
  ASSERT_TRUE(store.write_sync_log(newer));
  ASSERT_TRUE(store.write_sync_log(older));
  // Written last and for another asset, this execution must not affect the answer for orders.
  ASSERT_TRUE(store.write_sync_log(three_stages("other", "customers")));

  auto entries = store.latest_sync_log("orders");
  ASSERT_TRUE(entries);
  std::vector<std::string> seen;
  for (const SyncLogEntry& entry : *entries) seen.push_back(entry.execution_id + "/" + entry.stage);
  EXPECT_EQ(seen, (std::vector<std::string>{"new/run", "new/post"}));

  // A lock wait newer than every stage makes its execution the latest one.
  ASSERT_TRUE(store.write_sync_lock_log("waiting", "orders", 1, "waiting", "2024-03-07T00:00:00Z"));
  entries = store.latest_sync_log("orders");
  ASSERT_TRUE(entries);
  // The size of 1 shows that stages of the previous latest execution are not mixed in.
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().execution_id, "waiting");

  // An asset without rows gives an empty list, not an error.
  entries = store.latest_sync_log("nobody");
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST_F(LogStoreTest, LatestSyncLogRefusesValuesOfTheWrongType) {
  LogStore store = open();
  struct Row {
    const char* name;
    const char* values;
    const char* error;
  };
  // SQLite lets a column hold values of another type than declared, so raw SQL can plant these.
  // 4294967296 is 2 to the power 32: cut to 32 bits it would read as 0, the exit code of a
  // success. The index in the messages counts from 0, so exit_code, the seventh column, is 6.
  const Row rows[] = {
      {"exit_code_beyond_32_bits", "'a', 'run', 'x', 'sync', 't', 't', 4294967296, NULL, NULL, 'd'",
       "sqlite error: integer 4294967296 is out of range at index 6 (exit_code)"},
      {"real_exit_code", "'b', 'run', 'x', 'sync', 't', 't', 1.5, NULL, NULL, 'd'",
       "sqlite error: invalid column type at index 6 (exit_code): expected INTEGER"},
      {"blob_path", "'c', 'run', 'x', 'sync', 't', 't', 0, x'00', NULL, 'd'",
       "sqlite error: invalid column type at index 7 (stdout_path): expected TEXT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All cases use asset x, so a bad row left from the previous case could be the one that gets
    // reported.
    ASSERT_TRUE(store.database().execute_batch("DELETE FROM sync_logs"));
    ASSERT_TRUE(store.database().execute_batch(
        (std::string("INSERT INTO sync_logs VALUES (") + row.values + ")").c_str()));
    auto entries = store.latest_sync_log("x");
    EXPECT_EQ(entries ? "" : entries.error().to_string(), row.error);
  }
}

TEST_F(LogStoreTest, WaitsForAnotherWriterInsteadOfFailing) {
  LogStore store = open();
  auto other = sqlite::Database::open(db_path(), sqlite::OpenOptions{});
  ASSERT_TRUE(other);
  // BEGIN IMMEDIATE takes the write lock at once, before the thread starts; a plain BEGIN would
  // hold no lock until its first write.
  ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE"));
  // The thread is declared after the connection it uses. Locals are destroyed in reverse order and
  // a jthread joins in its destructor, so the connection outlives the COMMIT.
  std::jthread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)other->execute_batch("COMMIT");
  });
  // Without a busy timeout this would fail at once with "database is locked".
  EXPECT_TRUE(store.write_sync_lock_log("e", "a", 1, "waiting", "2024-03-05T10:00:00Z"));
}

class ExtractRowsTest : public LogStoreTest {
 protected:
  // Returns the lines written by this one extraction and hands count and last rowid back through
  // the reference. The default transform leaves rows unchanged.
  std::string extract(LogStore& store, const char* table, std::int64_t after,
                      ExtractedRows& extracted, const RowTransform& transform = {}) {
    const fs::path out = dir_.path() / "out.jsonl";
    // O_TRUNC empties the file on each call, so a second extraction in a test does not see the
    // lines of the first.
    platform::os::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    auto result = store.extract_rows_jsonl(table, after, fd.get(), transform);
    if (!result) throw std::runtime_error(result.error().to_string());
    extracted = *result;
    // The descriptor is still open here, so the extraction must have written out all its data
    // before returning.
    return read_file(out);
  }
};

TEST_F(ExtractRowsTest, WritesRowsAfterTheLowerRowIdWithSortedKeys) {
  LogStore store = open();
  // One row per round makes rowid i belong to condition c followed by i. The names must differ
  // because all rounds share the evaluation id, and the two form the primary key.
  for (int i = 1; i <= 5; ++i) {
    const AssetEvalResult result{
        .asset_name = "a",
        .conditions = {{"c" + std::to_string(i), "SQL", {ConditionStatus::Ready{}}}}};
    ASSERT_TRUE(
        store.write_evaluate_log("ev", result, "2024-03-05T10:00:00Z", "2024-03-05T10:00:01Z"));
  }
  ExtractedRows extracted;
  // The lower bound is exclusive: after 3 come rows 4 and 5.
  const std::string lines = extract(store, "evaluate_logs", 3, extracted);
  EXPECT_EQ(extracted.count, 2u);
  EXPECT_EQ(extracted.last_rowid, 5);
  // Keys are in alphabetical order, not column order, because nlohmann::json keeps object members
  // sorted by default. The last line ends in a newline too.
  EXPECT_EQ(
      lines,
      R"({"asset_name":"a","condition_name":"c4","condition_type":"SQL","date":"2024-03-05",)"
      R"("detail":"","evaluation_id":"ev","finished_at":"2024-03-05T10:00:01Z","result":"Ready",)"
      R"("started_at":"2024-03-05T10:00:00Z"})"
      "\n"
      R"({"asset_name":"a","condition_name":"c5","condition_type":"SQL","date":"2024-03-05",)"
      R"("detail":"","evaluation_id":"ev","finished_at":"2024-03-05T10:00:01Z","result":"Ready",)"
      R"("started_at":"2024-03-05T10:00:00Z"})"
      "\n");
  EXPECT_EQ(extract(store, "evaluate_logs", 5, extracted), "");
  EXPECT_EQ(extracted.count, 0u);
  // With no rows left, the given rowid comes back instead of 0, so a caller can always use
  // last_rowid as its next lower bound.
  EXPECT_EQ(extracted.last_rowid, 5);
}

TEST_F(ExtractRowsTest, ConvertsEveryValueTypeAndAppliesTheTransform) {
  // The literal 9e999 overflows to infinity, which JSON cannot express, so it becomes null. The
  // blob bytes 00 ff 10 become the Base64 text AP8Q, while 1.5 stays a number.
  LogStore store = open();
  ASSERT_TRUE(store.database().execute_batch(
      "INSERT INTO sync_logs VALUES ('e', 'run', 'a', 'sync', 's', 'f', 9e999, x'00ff10', NULL, "
      "'d');"
      "INSERT INTO sync_logs VALUES ('e', 'post', 'a', 'sync', 's', 'f', 1.5, NULL, 'p', 'd');"));
  ExtractedRows extracted;
  // Rowids start at 1 here, so a lower bound of 0 takes both rows. The transform edits each row's
  // JSON before it is written, which is why run and post both read "changed".
  const std::string lines = extract(store, "sync_logs", 0, extracted,
                                    [](nlohmann::json& row) { row["stage"] = "changed"; });
  EXPECT_EQ(lines,
            R"({"asset_name":"a","date":"d","execution_id":"e","exit_code":null,"finished_at":"f",)"
            R"("stage":"changed","started_at":"s","stderr_path":null,"stdout_path":"AP8Q",)"
            R"("sync_type":"sync"})"
            "\n"
            R"({"asset_name":"a","date":"d","execution_id":"e","exit_code":1.5,"finished_at":"f",)"
            R"("stage":"changed","started_at":"s","stderr_path":"p","stdout_path":null,)"
            R"("sync_type":"sync"})"
            "\n");
  EXPECT_EQ(extracted.count, 2u);
  EXPECT_EQ(extracted.last_rowid, 2);
}

TEST_F(ExtractRowsTest, ReportsFailedWritesAndUnknownTables) {
  LogStore store = open();
  // This row gives the extraction below something to write.
  ASSERT_TRUE(store.write_sync_lock_log("e", "a", 1, "waiting", "2024-03-05T10:00:00Z"));
  // Descriptor -1 is never open, so the write fails with error 9, EBADF.
  auto closed = store.extract_rows_jsonl("sync_logs", 0, -1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().to_string(), "I/O error: Bad file descriptor (os error 9)");
  // The whole string is taken as one table name, semicolon included, and is not found. The count
  // below confirms that sync_logs and its row are still there.
  auto unknown = store.extract_rows_jsonl("sync_logs; DROP TABLE sync_logs", 0, -1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(),
            "sqlite error: no such table: sync_logs; DROP TABLE sync_logs");
  EXPECT_EQ(query(store, "SELECT count(*) FROM sync_logs"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace vesk::runtime::log
