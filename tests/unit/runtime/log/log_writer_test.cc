#include "runtime/log/log_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sqlite/database.h"
#include "support/temp_dir.h"

namespace vesk::runtime::log {
namespace {

namespace fs = std::filesystem;
namespace sqlite = platform::sqlite;
using namespace std::chrono_literals;
using evaluate::AssetEvalResult;
using evaluate::ConditionResult;
using evaluate::ConditionStatus;

std::vector<std::string> column(sqlite::Database& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  if (!statement) throw std::runtime_error(statement.error().to_string());
  std::vector<std::string> values;
  while (statement->step().value_or(false)) values.emplace_back(statement->column_text(0));
  return values;
}

AssetEvalResult one_condition(const std::string& asset) {
  return AssetEvalResult{.asset_name = asset,
                         .conditions = {ConditionResult{"c", "SQL", {ConditionStatus::Ready{}}}}};
}

LogError busy_error() {
  return LogError{LogError::Sqlite{sqlite::SqliteError{SQLITE_BUSY, "database is locked"}}};
}

// The failures a writer reported, each as "{what}: {error}".
class Failures {
 public:
  LogWriter::OnFailure of(std::string what) {
    return [this, what = std::move(what)](const LogError& error) {
      const std::lock_guard lock(mutex_);
      seen_.push_back(what + ": " + error.to_string());
    };
  }
  std::vector<std::string> seen() {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

class LogWriterTest : public ::testing::Test {
 protected:
  fs::path db_path() const { return dir_.path() / "logs.db"; }
  LogStore open() {
    auto store = LogStore::open(db_path(), dir_.path() / "logs");
    if (!store) throw std::runtime_error(store.error().to_string());
    return std::move(*store);
  }
  sqlite::Database reader() {
    auto db = sqlite::Database::open(db_path(), sqlite::OpenOptions{.busy_timeout = 5000ms});
    if (!db) throw std::runtime_error(db.error().to_string());
    return std::move(*db);
  }
  LogWriter::Write evaluation(std::string id, std::string asset) {
    return [id = std::move(id), asset = std::move(asset)](LogStore& store) {
      return store.write_evaluate_log(id, one_condition(asset), "2024-03-05T10:00:00Z",
                                      "2024-03-05T10:00:01Z");
    };
  }

  test_support::TempDir dir_;
  Failures failures_;
};

// Many threads at once, as serve's controllers: every row is written, each thread's rows in the
// order it submitted them, on a database in write-ahead journaling.
TEST_F(LogWriterTest, RowsOfManyThreadsAreAllWrittenInEachThreadsOrder) {
  constexpr int thread_count = 8;
  constexpr int row_count = 200;
  {
    LogWriter writer(open(), LogWriter::Options{.gather = 1ms});
    std::vector<std::jthread> threads;
    for (int t = 0; t < thread_count; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < row_count; ++i) {
          writer.submit(evaluation(fmt::format("{}-{:04}", t, i), fmt::format("asset{}", t)),
                        failures_.of("row"));
        }
      });
    }
    threads.clear();
    writer.close();
    sqlite::Database db = reader();
    EXPECT_EQ(column(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(column(db, "SELECT count(*) FROM evaluate_logs"),
              std::vector<std::string>{std::to_string(thread_count * row_count)});
    // Within an asset, row ids follow the submission order.
    EXPECT_EQ(column(db,
                     "SELECT count(*) FROM evaluate_logs a JOIN evaluate_logs b "
                     "ON a.asset_name = b.asset_name AND a.rowid < b.rowid "
                     "AND a.evaluation_id > b.evaluation_id"),
              std::vector<std::string>{"0"});
  }
  EXPECT_TRUE(failures_.seen().empty());
}

// One write that fails (here: its second row under the same key as its first) is reported alone
// and leaves nothing, its first row neither; the writes committed with it are kept.
TEST_F(LogWriterTest, AFailingWriteFailsAloneInItsGroup) {
  LogWriter writer(open(), LogWriter::Options{.gather = 50ms});
  writer.submit(evaluation("e1", "a"), failures_.of("first"));
  writer.submit(
      [](LogStore& store) -> LogWriter::Result {
        if (auto written =
                store.write_sync_lock_log("x", "b", 1, "waiting", "2024-03-05T10:00:00Z");
            !written) {
          return written;
        }
        return store.write_sync_lock_log("x", "b", 1, "waiting", "2024-03-05T10:00:00Z");
      },
      failures_.of("duplicate"));
  writer.submit(evaluation("e2", "a"), failures_.of("last"));
  writer.close();
  sqlite::Database db = reader();
  EXPECT_EQ(column(db, "SELECT evaluation_id FROM evaluate_logs ORDER BY rowid"),
            (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(column(db, "SELECT count(*) FROM sync_logs"), std::vector<std::string>{"0"});
  EXPECT_EQ(failures_.seen(),
            std::vector<std::string>{"duplicate: sqlite error: UNIQUE constraint failed: "
                                     "sync_logs.execution_id, sync_logs.stage"});
}

// A busy database is tried again until the rows are written: nothing is lost and nothing
// reported while serve runs.
TEST_F(LogWriterTest, ABusyDatabaseIsTriedAgainUntilTheRowsAreWritten) {
  LogWriter writer(open());
  std::atomic<int> tries = 0;
  writer.submit(evaluation("before", "a"), failures_.of("before"));
  writer.submit(
      [&](LogStore& store) -> LogWriter::Result {
        if (++tries <= 3) return std::unexpected(busy_error());
        return store.write_evaluate_log("busy", one_condition("a"), "2024-03-05T10:00:00Z",
                                        "2024-03-05T10:00:01Z");
      },
      failures_.of("busy"));
  writer.submit(evaluation("after", "a"), failures_.of("after"));
  // Closing ends the retries: wait for them first (a bound on a hang, not a speed target).
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (tries.load() < 4 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  writer.close();
  EXPECT_EQ(tries.load(), 4);
  sqlite::Database db = reader();
  EXPECT_EQ(column(db, "SELECT evaluation_id FROM evaluate_logs ORDER BY rowid"),
            (std::vector<std::string>{"before", "busy", "after"}));
  EXPECT_TRUE(failures_.seen().empty());
}

// Another connection holding the write lock only delays the rows.
TEST_F(LogWriterTest, AnotherConnectionsWriteLockDelaysTheRows) {
  LogWriter writer(open(), LogWriter::Options{.gather = 0ms});
  sqlite::Database other = reader();
  ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE"));
  writer.submit(evaluation("e1", "a"), failures_.of("row"));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(other.execute_batch("COMMIT"));
  writer.close();
  EXPECT_EQ(column(other, "SELECT evaluation_id FROM evaluate_logs"),
            std::vector<std::string>{"e1"});
  EXPECT_TRUE(failures_.seen().empty());
}

// Once the writer closes, a busy database gets one more try per group before its rows fail, so
// a shutdown never waits on another process for long; so does a queue over its limit.
TEST_F(LogWriterTest, BusyRowsFailAfterCloseOrBeyondTheQueueLimit) {
  struct Case {
    const char* name;
    bool close_first;
    std::size_t max_queued;
    int tries;
  };
  for (const Case& c : {Case{"closed", true, 100, 1}, Case{"queue full", false, 0, 1}}) {
    SCOPED_TRACE(c.name);
    Failures failures;
    std::atomic<int> tries = 0;
    {
      LogWriter writer(open(), LogWriter::Options{.max_queued = c.max_queued});
      if (c.close_first) writer.close();
      writer.submit(
          [&](LogStore&) -> LogWriter::Result {
            ++tries;
            return std::unexpected(busy_error());
          },
          failures.of("row"));
      writer.close();
    }
    EXPECT_EQ(tries.load(), c.tries);
    EXPECT_EQ(failures.seen(), std::vector<std::string>{"row: sqlite error: database is locked"});
  }
}

}  // namespace
}  // namespace vesk::runtime::log
