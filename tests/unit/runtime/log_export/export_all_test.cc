// The export of the log tables over a scripted connection: what it loads and merges, how the
// watermarks move, what a failure keeps, and how two exports of one table take turns.
#include "runtime/log_export/export_all.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log/filter.h"
#include "platform/log/logger.h"
#include "platform/os/directory_lock.h"
#include "runtime/log_export/merge_sql.h"
#include "runtime/log_export/watermark.h"
#include "runtime/warehouse/bigquery/sql_dialect.h"
#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/duckdb/sql_dialect.h"
#include "runtime/warehouse/snowflake/sql_dialect.h"
#include "runtime/warehouse/table_column.h"
#include "support/dir_entries.h"
#include "support/fake_connection.h"
#include "support/net/scratch.h"
#include "support/proc_table.h"
#include "support/temp_dir.h"

namespace vesk::runtime::log_export {
namespace {

namespace fs = std::filesystem;
using test_support::dir_entries;
using test_support::FakeConnection;
using test_support::TempDir;
using Call = FakeConnection::Call;
using Id = ExportTable::Id;

const config::ExportConfig export_config{.connection = "warehouse",
                                         .dataset = "logs",
                                         .format = config::ExportFormat::jsonl,
                                         .interval = config::default_export_interval(),
                                         .timeout = std::nullopt};

// Two evaluation rows, one stage row and its link to the first evaluation.
constexpr const char* seed_sql = R"sql(
INSERT INTO evaluate_logs VALUES ('e1', 'fresh', 'orders', 'SQL', '2024-03-05T10:00:00Z',
  '2024-03-05T10:00:01Z', 'Ready', '', '2024-03-05');
INSERT INTO evaluate_logs VALUES ('e2', 'fresh', 'orders', NULL, '2024-03-05T11:00:00Z',
  '2024-03-05T11:00:01Z', 'Drifted', 'too old', '2024-03-05');
INSERT INTO sync_logs VALUES ('x1', 'run', 'orders', 'sync', '2024-03-05T11:00:02Z',
  '2024-03-05T11:00:03Z', 0, NULL, NULL, '2024-03-05');
INSERT INTO sync_evaluations VALUES ('x1', 'e2');
)sql";

const std::string evaluate_lines =
    "{\"asset_name\":\"orders\",\"condition_name\":\"fresh\",\"condition_type\":\"SQL\","
    "\"date\":\"2024-03-05\",\"detail\":\"\",\"evaluation_id\":\"e1\",\"finished_at\":"
    "\"2024-03-05T10:00:01Z\",\"result\":\"Ready\",\"started_at\":\"2024-03-05T10:00:00Z\"}\n"
    "{\"asset_name\":\"orders\",\"condition_name\":\"fresh\",\"condition_type\":null,"
    "\"date\":\"2024-03-05\",\"detail\":\"too old\",\"evaluation_id\":\"e2\",\"finished_at\":"
    "\"2024-03-05T11:00:01Z\",\"result\":\"Drifted\",\"started_at\":\"2024-03-05T11:00:00Z\"}\n";

// A state directory with a seeded log database, and a temporary directory of its own.
struct Rig {
  Rig() {
    env.set("TMPDIR", tmp.path().string());
    auto opened = log::LogStore::open(state.path() / "logs.db", state.path() / "logs");
    store.emplace(std::move(*opened));
  }
  void seed(const char* sql = seed_sql) { ASSERT_TRUE(store->database().execute_batch(sql)); }
  std::optional<std::int64_t> watermark(Id table) const {
    auto rowid = read_watermark(watermarks, ExportTable(table));
    if (!rowid || !fs::exists(watermarks / (std::string(ExportTable(table).name()) + ".json")))
      return std::nullopt;
    return *rowid;
  }
  std::vector<ExportResult> export_all(const FakeConnection& connection,
                                       std::vector<ExportTable> tables = {}) {
    return log_export::export_all(*store, export_config, connection, watermarks, tables, nullptr);
  }

  TempDir state;
  TempDir tmp;
  test_support::net::ScopedEnv env;
  std::optional<log::LogStore> store;
  fs::path watermarks = state.path() / "watermarks";
};

std::vector<ExportResult> results(std::int64_t evaluate, std::int64_t sync, std::int64_t links) {
  return {{"evaluate_logs", evaluate}, {"sync_logs", sync}, {"sync_evaluations", links}};
}

TEST(ExportAll, SendsNewRowsThroughTheStagingTableAndThenNothing) {
  Rig rig;
  rig.seed();
  FakeConnection connection(warehouse::bigquery::dialect());
  for (int i = 0; i < 3; ++i) {
    connection.answer_load_jsonl({});
    connection.answer_execute_sql({});
  }
  EXPECT_EQ(rig.export_all(connection), results(2, 1, 1));

  const std::vector<Call> calls = connection.calls();
  ASSERT_EQ(calls.size(), 6u);
  const std::string staging[] = {"_staging_evaluate_logs", "_staging_sync_logs",
                                 "_staging_sync_evaluations"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(staging[i]);
    EXPECT_EQ(calls[2 * i].operation, "load_jsonl");
    ASSERT_EQ(calls[2 * i].arguments.size(), 3u);
    EXPECT_EQ(calls[2 * i].arguments[0], "logs");
    EXPECT_EQ(calls[2 * i].arguments[1], staging[i]);
    // A private file of its own in the temporary directory, gone once the table is done.
    const fs::path file = calls[2 * i].arguments[2];
    EXPECT_EQ(file.parent_path(), rig.tmp.path());
    EXPECT_TRUE(file.filename().string().starts_with("vesk-export-" + staging[i].substr(9) + "-"));
    EXPECT_EQ(calls[2 * i + 1].operation, "execute_sql");
  }
  EXPECT_EQ(calls[3].arguments[0],
            "MERGE `logs.sync_logs` T USING `logs._staging_sync_logs` S ON T.`execution_id` = "
            "S.`execution_id` AND T.`stage` = S.`stage` WHEN NOT MATCHED THEN INSERT "
            "(`execution_id`, `stage`, `asset_name`, `sync_type`, `started_at`, `finished_at`, "
            "`exit_code`, `stdout_path`, `stderr_path`, `date`) VALUES (S.`execution_id`, "
            "S.`stage`, S.`asset_name`, S.`sync_type`, S.`started_at`, S.`finished_at`, "
            "S.`exit_code`, S.`stdout_path`, S.`stderr_path`, S.`date`)");
  // Each load is told its own table's columns in table order, typed by what they hold rather
  // than by the texts the log keeps: the staging table's layout owes nothing to the rows.
  using enum warehouse::ColumnType;
  const std::vector<std::vector<warehouse::TableColumn>> loaded_columns = {
      {{"evaluation_id", text},
       {"condition_name", text},
       {"asset_name", text},
       {"condition_type", text},
       {"started_at", timestamp},
       {"finished_at", timestamp},
       {"result", text},
       {"detail", text},
       {"date", date}},
      {{"execution_id", text},
       {"stage", text},
       {"asset_name", text},
       {"sync_type", text},
       {"started_at", timestamp},
       {"finished_at", timestamp},
       {"exit_code", integer},
       {"stdout_path", text},
       {"stderr_path", text},
       {"date", date}},
      {{"execution_id", text}, {"evaluation_id", text}}};
  EXPECT_EQ(connection.loaded_columns(), loaded_columns);
  EXPECT_EQ(dir_entries(rig.tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(connection.loaded_files(),
            (std::vector<std::string>{
                evaluate_lines,
                "{\"asset_name\":\"orders\",\"date\":\"2024-03-05\",\"execution_id\":\"x1\","
                "\"exit_code\":0,\"finished_at\":\"2024-03-05T11:00:03Z\",\"stage\":\"run\","
                "\"started_at\":\"2024-03-05T11:00:02Z\",\"stderr_path\":null,\"stdout_path\":null,"
                "\"sync_type\":\"sync\"}\n",
                "{\"evaluation_id\":\"e2\",\"execution_id\":\"x1\"}\n"}));
  EXPECT_EQ(rig.watermark(Id::evaluate_logs), 2);
  EXPECT_EQ(rig.watermark(Id::sync_logs), 1);
  EXPECT_EQ(rig.watermark(Id::sync_evaluations), 1);

  // Nothing new: nothing loaded or merged, the watermarks as they were.
  EXPECT_EQ(rig.export_all(connection), results(0, 0, 0));
  EXPECT_EQ(connection.calls().size(), 6u);

  // Only the rows above the watermark travel, in the selected table alone.
  rig.seed(
      "INSERT INTO sync_logs VALUES ('x2', 'lock_retry_1', 'orders', 'waiting', "
      "'2024-03-05T12:00:00Z', '2024-03-05T12:00:00Z', NULL, NULL, NULL, '2024-03-05');");
  connection.answer_load_jsonl({});
  connection.answer_execute_sql({});
  EXPECT_EQ(rig.export_all(connection, {ExportTable(Id::sync_logs)}),
            (std::vector<ExportResult>{{"sync_logs", 1}}));
  EXPECT_TRUE(
      connection.loaded_files().back().starts_with("{\"asset_name\":\"orders\","
                                                   "\"date\":\"2024-03-05\","
                                                   "\"execution_id\":\"x2\""));
  EXPECT_EQ(rig.watermark(Id::sync_logs), 2);
}

TEST(ExportAll, MergeFollowsTheConnectionsDialect) {
  for (const warehouse::SqlDialect* dialect :
       {&warehouse::duckdb::dialect(), &warehouse::snowflake::dialect()}) {
    Rig rig;
    rig.seed();
    FakeConnection connection(*dialect);
    connection.answer_load_jsonl({});
    connection.answer_execute_sql({});
    EXPECT_EQ(rig.export_all(connection, {ExportTable(Id::sync_evaluations)}),
              (std::vector<ExportResult>{{"sync_evaluations", 1}}));
    EXPECT_EQ(connection.calls().at(1).arguments.at(0),
              build_merge_sql(*dialect, "logs", ExportTable(Id::sync_evaluations)));
  }
}

TEST(ExportAll, FailedTableIsMinusOneKeepsItsWatermarkAndIsSentAgain) {
  struct Row {
    const char* name;
    bool load_fails;
    bool merge_fails;
    const char* watermark;  // nullptr: none
  };
  const Row rows[] = {
      {"load_refused", true, false, nullptr},
      {"merge_refused", false, true, nullptr},
      {"watermark_unreadable", false, false, "{\"last_rowid\":"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.seed();
    if (row.watermark != nullptr) rig.state.write("watermarks/sync_logs.json", row.watermark);
    FakeConnection connection(warehouse::duckdb::dialect());
    connection.answer_load_jsonl({});  // evaluate_logs
    connection.answer_execute_sql({});
    if (row.watermark == nullptr) {  // sync_logs
      connection.answer_load_jsonl(row.load_fails
                                       ? FakeConnection::query_failed("no dataset")
                                       : std::expected<void, warehouse::ConnectionError>());
      if (!row.load_fails) {
        connection.answer_execute_sql(row.merge_fails
                                          ? FakeConnection::query_failed("no table")
                                          : std::expected<void, warehouse::ConnectionError>());
      }
    }
    connection.answer_load_jsonl({});  // sync_evaluations
    connection.answer_execute_sql({});

    EXPECT_EQ(rig.export_all(connection), results(2, -1, 1));
    EXPECT_EQ(rig.watermark(Id::evaluate_logs), 2);
    EXPECT_EQ(rig.watermark(Id::sync_evaluations), 1);
    EXPECT_EQ(dir_entries(rig.tmp.path()), std::vector<std::string>{});
    if (row.watermark != nullptr) {
      EXPECT_EQ(test_support::read_file(rig.watermarks / "sync_logs.json"), row.watermark);
      continue;
    }
    EXPECT_EQ(rig.watermark(Id::sync_logs), std::nullopt);

    // The next export sends the same row again.
    connection.answer_load_jsonl({});
    connection.answer_execute_sql({});
    EXPECT_EQ(rig.export_all(connection), results(0, 1, 0));
    EXPECT_EQ(rig.watermark(Id::sync_logs), 1);
  }
}

// The export's stop: no request of the export starts after it, the table under way fails and
// the tables after it are not started; nothing that was not sent moves a watermark.
TEST(ExportAll, StopEndsTheExportBeforeItsNextRequest) {
  struct Row {
    const char* name;
    bool during_the_first_load;  // else before the export starts
    std::size_t calls;
  };
  const Row rows[] = {
      {"before_the_start", false, 0}, {"during_the_first_load", true, 1},  // its merge is not sent
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.seed();
    FakeConnection connection(warehouse::duckdb::dialect());
    for (int i = 0; i < 3; ++i) {
      connection.answer_load_jsonl({});
      connection.answer_execute_sql({});
    }
    std::stop_source stop;
    if (!row.during_the_first_load) stop.request_stop();
    connection.close_gate();
    struct OpenGateOnExit {
      FakeConnection& connection;
      ~OpenGateOnExit() { connection.open_gate(); }
    } open_on_exit{connection};
    std::vector<ExportResult> exported;
    std::jthread exporting([&] {
      exported = log_export::export_all(*rig.store, export_config, connection, rig.watermarks, {},
                                        nullptr, stop.get_token());
    });
    if (row.during_the_first_load) {
      ASSERT_TRUE(connection.wait_for_calls(1, std::chrono::seconds(30)));
      stop.request_stop();
    }
    connection.open_gate();
    exporting.join();

    EXPECT_EQ(exported, results(-1, -1, -1));
    EXPECT_EQ(connection.calls().size(), row.calls);
    EXPECT_EQ(rig.watermark(Id::evaluate_logs), std::nullopt);
    EXPECT_EQ(rig.watermark(Id::sync_logs), std::nullopt);
    EXPECT_EQ(dir_entries(rig.tmp.path()), std::vector<std::string>{});
  }
}

// A warehouse whose loads and merges (numbered from 1, in the order the export runs them) succeed
// unless scripted: number `refused` fails as a refused statement does, and during number
// `stopped_in` the export's `stop` is requested, after which that operation ends as one the stop
// ends does, unless it `finishes` all the same.
class StoppingWarehouse final : public warehouse::Connection {
 public:
  StoppingWarehouse(int refused, int stopped_in, bool finishes, std::stop_source stop)
      : refused_(refused), stopped_in_(stopped_in), finishes_(finishes), stop_(std::move(stop)) {}

  std::expected<nlohmann::json, warehouse::ConnectionError> query_scalar(
      const std::string&) const override {
    return FakeConnection::query_failed("not part of an export");
  }
  std::expected<std::string, warehouse::ConnectionError> freshness_sql(
      const std::string&, const std::optional<std::string>&) const override {
    return FakeConnection::query_failed("not part of an export");
  }
  const warehouse::SqlDialect& sql_dialect() const override { return warehouse::duckdb::dialect(); }
  std::expected<void, warehouse::ConnectionError> execute_sql(const std::string&) const override {
    return operation();
  }
  std::expected<void, warehouse::ConnectionError> load_jsonl(
      const std::string&, const std::string&, std::span<const warehouse::TableColumn>,
      const fs::path&) const override {
    return operation();
  }

 private:
  std::expected<void, warehouse::ConnectionError> operation() const {
    const int number = ++operations_;
    if (number == refused_) return FakeConnection::query_failed("refused");
    if (number != stopped_in_) return {};
    stop_.request_stop();
    if (finishes_) return {};
    return FakeConnection::query_failed("query stopped before it finished");
  }

  const int refused_;
  const int stopped_in_;
  const bool finishes_;
  std::stop_source stop_;
  mutable int operations_ = 0;
};

// A stop is not a failure: the table it cuts short is no "failed to export", and one warning
// names the tables sent and the one cut short, whenever the stop comes; a table's own failure
// keeps its warning.
TEST(ExportAll, StopIsLoggedOnceWithTheTablesSentAndTheOneCutShort) {
  struct Row {
    const char* name;
    bool stop_first;  // the stop comes before the export starts
    int refused;      // the operation the warehouse refuses; 0: none
    int stopped_in;   // the operation the stop comes in; 0: none
    bool finishes;    // that operation finishes all the same
    std::vector<ExportResult> results;
    std::string log;  // the whole log, as a regular expression
  };
  const std::string stopped = "[^\n]* WARN export stopped before it finished ";
  const std::string refused =
      "[^\n]* WARN failed to export table=evaluate_logs e=connection error: query failed: "
      "refused\n";
  // Operations: evaluate_logs' load 1 and merge 2, sync_logs' 3 and 4, sync_evaluations' 5 and 6.
  const Row rows[] = {
      {"before_the_first_table", true, 0, 0, false, results(-1, -1, -1),
       "^" + stopped + "sent= cut_short=\n$"},
      {"during_the_first_load", false, 0, 1, false, results(-1, -1, -1),
       "^" + stopped + "sent= cut_short=evaluate_logs\n$"},
      {"during_the_second_merge", false, 0, 4, false, results(2, -1, -1),
       "^" + stopped + "sent=evaluate_logs cut_short=sync_logs\n$"},
      {"between_two_tables", false, 0, 4, true, results(2, 1, -1),
       "^" + stopped + "sent=evaluate_logs,sync_logs cut_short=\n$"},
      {"after_a_refused_table", false, 1, 2, false, results(-1, -1, -1),
       "^" + refused + stopped + "sent= cut_short=sync_logs\n$"},
      {"after_the_last_table", false, 0, 6, true, results(2, 1, 1), "^$"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(
        {
          platform::log::install(platform::log::Filter({{"", platform::log::LevelFilter::info}}),
                                 false);
          Rig rig;
          rig.seed();
          std::stop_source stop;
          if (row.stop_first) stop.request_stop();
          const StoppingWarehouse warehouse(row.refused, row.stopped_in, row.finishes, stop);
          const auto exported = log_export::export_all(
              *rig.store, export_config, warehouse, rig.watermarks, {}, nullptr, stop.get_token());
          std::_Exit(exported == row.results ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), row.log);
  }
}

TEST(ExportTableLock, TwoExportsOfOneTableTakeTurns) {
  Rig rig;
  rig.seed();
  auto other_store = log::LogStore::open(rig.state.path() / "logs.db", rig.state.path() / "logs");
  ASSERT_TRUE(other_store);
  FakeConnection connection(warehouse::duckdb::dialect());
  connection.answer_load_jsonl({});
  connection.answer_execute_sql({});
  connection.close_gate();
  const ExportTable table(Id::evaluate_logs);

  std::expected<std::int64_t, ExportError> first = 0;
  std::expected<std::int64_t, ExportError> second = 0;
  std::jthread first_export;
  std::jthread second_export;
  // Destroyed before the threads are joined, so that a failed assertion never leaves them at
  // the closed gate.
  struct OpenGateOnExit {
    FakeConnection& connection;
    ~OpenGateOnExit() { connection.open_gate(); }
  } open_on_exit{connection};

  first_export = std::jthread([&] {
    first = export_table(*rig.store, export_config, connection, rig.watermarks, table, nullptr);
  });
  // The first export is loading its rows and holds the table.
  ASSERT_TRUE(connection.wait_for_calls(1, std::chrono::seconds(30)));
  second_export = std::jthread([&] {
    second = export_table(*other_store, export_config, connection, rig.watermarks, table, nullptr);
  });
  ASSERT_TRUE(test_support::eventually(
      [&] { return platform::os::threads_waiting_for(rig.watermarks) == 1; }));
  connection.open_gate();
  first_export.join();
  second_export.join();

  // The second export read the watermark the first one wrote: the rows went once.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, 2);
  EXPECT_EQ(*second, 0);
  EXPECT_EQ(connection.calls().size(), 2u);
}

}  // namespace
}  // namespace vesk::runtime::log_export
