// Writing 10,000 evaluation log rows (1,000 evaluations of 10 conditions, one transaction each)
// and 1,000 sync log rows (500 syncs of two stages, one transaction each, two output files per
// stage) through the log store, next to a floor that does the same with the bare SQLite C API:
// the same file, settings, statements, parameters and transactions, and the same output files
// written with plain system calls. Prints the ratio of the two; the store must stay within 1.2
// times the floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "runtime/log/log_store.h"

namespace {

namespace fs = std::filesystem;
namespace evaluate = vesk::runtime::evaluate;
namespace logs = vesk::runtime::log;

// These counts fix the row totals: 1,000 evaluations of 10 conditions make 10,000 evaluation rows,
// and 500 syncs of two stages make 1,000 sync rows. Both kinds cycle through the 10 assets by
// index, so each asset gets 100 evaluations and 50 syncs.
constexpr int evaluations = 1000;
constexpr int conditions_per_evaluation = 10;
constexpr int syncs = 500;
constexpr int assets = 10;

// Counts `second` from 10:00:00 on one fixed day, so timestamp(999, 250) gives
// "2024-03-05T10:16:39.250+00:00". The hour stays valid while `second` is below 50,400. The floor
// cuts the date out by position, so the layout of the first ten characters must not change.
std::string timestamp(int second, int millis) {
  char text[64];
  std::snprintf(text, sizeof text, "2024-03-05T%02d:%02d:%02d.%03d+00:00", 10 + second / 3600,
                (second / 60) % 60, second % 60, millis);
  return text;
}

// The input of both sides, held ready in memory so that building strings and vectors is not part
// of what is compared.
struct Workload {
  struct Evaluation {
    std::string id;
    evaluate::AssetEvalResult result;
    std::string started_at;
    std::string finished_at;
  };
  std::vector<Evaluation> evaluations;
  std::vector<logs::SyncLogRecord> syncs;
};

// Built on the first call and constant afterwards. Both benchmarks call it before their timed
// loop, so whichever runs first pays for the building outside its measurement.
const Workload& workload() {
  static const Workload built = [] {
    Workload w;
    for (int i = 0; i < evaluations; ++i) {
      evaluate::AssetEvalResult result{.asset_name = "asset_" + std::to_string(i % assets)};
      for (int c = 0; c < conditions_per_evaluation; ++c) {
        evaluate::ConditionStatus status{evaluate::ConditionStatus::Ready{}};
        // Conditions 3 and 7 of every ten drift, so an evaluation has eight Ready rows with an
        // empty detail and two Drifted rows with a reason.
        if (c % 4 == 3) status = {evaluate::ConditionStatus::Drifted{"max age of 1h exceeded"}};
        result.conditions.push_back(
            {"condition_" + std::to_string(c), c % 2 ? "SQL" : "Freshness", status});
      }
      w.evaluations.push_back(
          {"eval-" + std::to_string(i), std::move(result), timestamp(i, 0), timestamp(i, 250)});
    }
    for (int i = 0; i < syncs; ++i) {
      logs::SyncLogRecord result{.execution_id = "exec-" + std::to_string(i),
                                 .asset_name = "asset_" + std::to_string(i % assets)};
      // The stage "pre" runs from .100 to .500 of the sync's second and "run" from .600 to .900.
      // Start time and stage both go into the floor's file names, so no two stages of an asset
      // share a file.
      for (const bool pre : {true, false}) {
        result.stages.push_back(logs::StageLogRecord{.stage = pre ? "pre" : "run",
                                                     .exit_code = 0,
                                                     .stdout_text = std::string(400, 'o') + "\n",
                                                     .stderr_text = std::string(120, 'e') + "\n",
                                                     .started_at = timestamp(i, pre ? 100 : 600),
                                                     .finished_at = timestamp(i, pre ? 500 : 900)});
      }
      w.syncs.push_back(std::move(result));
    }
    return w;
  }();
  return built;
}

void through_log_store(benchmark::State& state) {
  const Workload& w = workload();
  // One iteration per run: the scratch directory is made and removed outside the timed loop.
  const vesk::bench::ScratchDir scratch("vesk-log-bench");
  for (auto _ : state) {
    // Opening the store is timed, as the floor's opening and table creation are. The store lives
    // inside the loop body, so its destruction also falls within the iteration, like the floor's
    // closing of the database.
    auto store = logs::LogStore::open(scratch.path() / "logs.db", scratch.path() / "logs");
    if (!store) {
      // A run marked with an error is left out by the reporter. If every repetition fails, the
      // fastest time is NaN and so is the printed ratio.
      state.SkipWithError("open failed");
      return;
    }
    for (const auto& e : w.evaluations) {
      if (!store->write_evaluate_log(e.id, e.result, e.started_at, e.finished_at)) {
        state.SkipWithError("evaluation write failed");
        return;
      }
    }
    for (const auto& s : w.syncs) {
      if (!store->write_sync_log(s)) {
        state.SkipWithError("sync write failed");
        return;
      }
    }
  }
}

// ---- The floor: bare SQLite and system calls. ----

bool exec(sqlite3* db, const char* sql) {
  // sqlite3_exec runs all statements of a text separated by semicolons, which lets one call create
  // the three tables.
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool write_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A short write counts as a failure. The result is kept while the file is closed, and close is
  // called first in the return expression so that the descriptor is released even after a failed
  // write.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

// `index` starts at 1, matching ?1 in the statements. SQLITE_TRANSIENT has SQLite take its own
// copy, so a binding never points into a caller's string, including the temporaries made from
// literals such as "Ready".
bool bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
  return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
}

// Does the whole workload once in `dir`, which must not hold rows of an earlier run: the plain
// INSERTs would hit the primary keys. After the first failure `ok` short-circuits the remaining
// writes, while control still reaches the finalizing and closing at the end.
bool bare_sqlite_run(const fs::path& dir) {
  const Workload& w = workload();
  sqlite3* db = nullptr;
  const std::string db_path = (dir / "logs.db").string();
  if (sqlite3_open_v2(
          db_path.c_str(), &db,
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
          nullptr) != SQLITE_OK) {
    // A failed open can still hand back a connection that must be released; closing a null one
    // does nothing.
    sqlite3_close_v2(db);
    return false;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  // The floor stands for the same work only while these tables and keys match those of the store,
  // since each primary key adds an index to maintain. No row is written to sync_evaluations here.
  bool ok = exec(db,
                 "CREATE TABLE IF NOT EXISTS evaluate_logs (evaluation_id TEXT NOT NULL, "
                 "condition_name TEXT NOT NULL, asset_name TEXT NOT NULL, condition_type TEXT, "
                 "started_at TEXT NOT NULL, finished_at TEXT NOT NULL, result TEXT NOT NULL, "
                 "detail TEXT DEFAULT '', date TEXT NOT NULL, "
                 "PRIMARY KEY (evaluation_id, condition_name));"
                 "CREATE TABLE IF NOT EXISTS sync_logs (execution_id TEXT NOT NULL, stage TEXT "
                 "NOT NULL, asset_name TEXT NOT NULL, sync_type TEXT NOT NULL, started_at TEXT NOT "
                 "NULL, finished_at TEXT NOT NULL, exit_code INTEGER, stdout_path TEXT, "
                 "stderr_path TEXT, date TEXT NOT NULL, PRIMARY KEY (execution_id, stage));"
                 "CREATE TABLE IF NOT EXISTS sync_evaluations (execution_id TEXT NOT NULL, "
                 "evaluation_id TEXT NOT NULL, PRIMARY KEY (execution_id, evaluation_id));");
  // Null until prepared, so the finalize calls below do nothing for a statement whose preparation
  // failed or was skipped.
  sqlite3_stmt* insert_eval = nullptr;
  sqlite3_stmt* insert_sync = nullptr;
  // Each INSERT is prepared once and reused for all its rows, so parsing the SQL costs nothing per
  // row.
  ok = ok &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO evaluate_logs (evaluation_id, condition_name, asset_name, "
                          "condition_type, started_at, finished_at, result, detail, date) VALUES "
                          "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                          -1, &insert_eval, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO sync_logs (execution_id, stage, asset_name, sync_type, "
                          "started_at, finished_at, exit_code, stdout_path, stderr_path, date) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                          -1, &insert_sync, nullptr) == SQLITE_OK;

  for (std::size_t i = 0; ok && i < w.evaluations.size(); ++i) {
    const auto& e = w.evaluations[i];
    const std::string date = e.started_at.substr(0, 10);
    // One transaction holds the ten rows of an evaluation, which makes 1,000 commits rather than
    // 10,000. DEFERRED takes no lock until the first INSERT.
    ok = exec(db, "BEGIN DEFERRED");
    for (const auto& c : e.result.conditions) {
      // Null for a Ready condition, which then gets the result "Ready" and an empty detail.
      const auto* drifted = std::get_if<evaluate::ConditionStatus::Drifted>(&c.status.variant);
      ok = ok && bind_text(insert_eval, 1, e.id) && bind_text(insert_eval, 2, c.condition_name) &&
           bind_text(insert_eval, 3, e.result.asset_name) &&
           bind_text(insert_eval, 4, c.condition_type) && bind_text(insert_eval, 5, e.started_at) &&
           bind_text(insert_eval, 6, e.finished_at) &&
           bind_text(insert_eval, 7, drifted ? "Drifted" : "Ready") &&
           bind_text(insert_eval, 8, drifted ? drifted->reason : "") &&
           bind_text(insert_eval, 9, date) && sqlite3_step(insert_eval) == SQLITE_DONE;
      // A statement that has been stepped must be reset before parameters can be bound again. The
      // old bindings survive the reset, but the next row replaces all nine.
      sqlite3_reset(insert_eval);
    }
    // After a failed row there is no COMMIT, and closing the connection rolls the open transaction
    // back.
    ok = ok && exec(db, "COMMIT");
  }
  for (std::size_t i = 0; ok && i < w.syncs.size(); ++i) {
    const auto& s = w.syncs[i];
    ok = exec(db, "BEGIN DEFERRED");
    for (const auto& stage : s.stages) {
      const std::string date = stage.started_at.substr(0, 10);
      // One directory per asset and day: asset_3 on 2024-03-05 gives logs/asset_3/2024/03/05. The
      // positions 0, 5 and 8 skip the dashes of the date.
      const fs::path day =
          dir / "logs" / s.asset_name / date.substr(0, 4) / date.substr(5, 2) / date.substr(8, 2);
      // An existing directory is not an error, so this call repeats for every stage and creates
      // something only for the first one of each asset.
      std::error_code error;
      fs::create_directories(day, error);
      std::string base = stage.started_at;
      // The colons of the offset are replaced too: the "pre" stage of sync 3 is written to
      // "2024-03-05T10-00-03.100+00-00_pre.stdout".
      std::replace(base.begin(), base.end(), ':', '-');
      base += "_" + stage.stage;
      const std::string out = (day / (base + ".stdout")).string();
      const std::string err = (day / (base + ".stderr")).string();
      // Both files are written before the row that names them, so a committed row points to files
      // that exist. The files are outside the transaction and stay behind if it is rolled back.
      ok = ok && !error && write_file(out, stage.stdout_text) &&
           write_file(err, stage.stderr_text) && bind_text(insert_sync, 1, s.execution_id) &&
           bind_text(insert_sync, 2, stage.stage) && bind_text(insert_sync, 3, s.asset_name) &&
           bind_text(insert_sync, 4, "sync") && bind_text(insert_sync, 5, stage.started_at) &&
           bind_text(insert_sync, 6, stage.finished_at) &&
           sqlite3_bind_int64(insert_sync, 7, stage.exit_code) == SQLITE_OK &&
           bind_text(insert_sync, 8, out) && bind_text(insert_sync, 9, err) &&
           bind_text(insert_sync, 10, date) && sqlite3_step(insert_sync) == SQLITE_DONE;
      sqlite3_reset(insert_sync);
    }
    ok = ok && exec(db, "COMMIT");
  }
  // Statements go before the connection, because sqlite3_close_v2 puts off the real closing while
  // any statement is still open.
  sqlite3_finalize(insert_eval);
  sqlite3_finalize(insert_sync);
  sqlite3_close_v2(db);
  return ok;
}

void bare_sqlite(benchmark::State& state) {
  (void)workload();
  const vesk::bench::ScratchDir scratch("vesk-log-bench");
  for (auto _ : state) {
    if (!bare_sqlite_run(scratch.path())) {
      state.SkipWithError("bare run failed");
      return;
    }
  }
}

}  // namespace

// One iteration per repetition matters: a second one would insert the same keys into the same
// database. Each of the seven repetitions calls the function anew and gets its own scratch
// directory. The function names are the keys that main looks up.
BENCHMARK(bare_sqlite)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7);
BENCHMARK(through_log_store)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7);

int main(int argc, char** argv) {
  // Commits wait for the disk, whose speed drifts with the machine's other work: the runs of the
  // two sides are interleaved in random order so that a drift hits both alike.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Placed right after the program name and ahead of the user's arguments, so the same flag given
  // on the command line is parsed later and wins.
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  vesk::bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double floor = reporter.fastest("bare_sqlite");
  const double store = reporter.fastest("through_log_store");
  // The times are in seconds, hence the factor 1e3. The factor 2 is the number of stages per sync
  // in the workload. A floor of 400 ms and a store of 460 ms would print a ratio of 1.15; the
  // limit is only printed and does not affect the exit code.
  std::printf(
      "%d evaluation rows and %d sync rows: bare SQLite %.1f ms, log store %.1f ms, ratio %.2f "
      "(at most 1.2)\n",
      evaluations * conditions_per_evaluation, syncs * 2, floor * 1e3, store * 1e3, store / floor);
  benchmark::Shutdown();
  return 0;
}
