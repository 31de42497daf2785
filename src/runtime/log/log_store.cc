/*
 * Keeps the history of evaluations and syncs in an SQLite database, with the output of sync stages
 * in files below logs_dir_. open creates the tables; the other methods fetch their statement
 * through cached, which keeps it in a slot of the store, and so must leave it reset for the next
 * call. Timestamps and asset names that become dates or paths are checked before the writing
 * methods touch the database. Calls that write several rows do so in one transaction, committed
 * after the last row.
 */
#include "runtime/log/log_store.h"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <utility>

#include "platform/os/nul.h"
#include "platform/sqlite/transaction.h"
#include "runtime/log/evaluate_log_entry.h"
#include "runtime/log/log_tables.h"
#include "runtime/log/parse_date.h"
#include "runtime/log/sync/write_stage.h"

namespace vesk::runtime::log {
namespace {

namespace sqlite = platform::sqlite;
using namespace std::chrono_literals;

// The placeholders follow the order of the `values` array in write_evaluate_log; a column added
// here needs an entry there and a higher loop bound.
constexpr std::string_view insert_evaluate_sql =
    "INSERT INTO evaluate_logs (evaluation_id, condition_name, asset_name, condition_type, "
    "started_at, finished_at, result, detail, date) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// The exit code and the output paths are not named, so they take their column defaults. Unlike the
// skip statement below, this one has no conflict clause.
constexpr std::string_view insert_lock_sql =
    "INSERT INTO sync_logs (execution_id, stage, asset_name, sync_type, started_at, finished_at, "
    "date) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// A skip takes the place of the last wait of the same attempt: an update in place, so the row
// keeps its row id and an export that has not reached it yet sends it once, as a skip.
constexpr std::string_view upsert_lock_skip_sql =
    "INSERT INTO sync_logs (execution_id, stage, asset_name, sync_type, started_at, finished_at, "
    "date) VALUES (?1, ?2, ?3, 'skipped', ?4, ?4, ?5) "
    "ON CONFLICT (execution_id, stage) DO UPDATE SET asset_name = excluded.asset_name, "
    "sync_type = excluded.sync_type, started_at = excluded.started_at, "
    "finished_at = excluded.finished_at, exit_code = NULL, stdout_path = NULL, "
    "stderr_path = NULL, date = excluded.date";

// The inner query finds the execution that owns the asset's latest start, the outer one returns
// all its rows for that asset, oldest first. If execution A has rows at 09:00 and 09:05 and B one
// at 09:03, both rows of A are returned. Starts are compared as text, so they sort by time only
// when written in one uniform format. read_entry relies on the column order.
constexpr std::string_view select_latest_sql =
    "SELECT execution_id, stage, asset_name, sync_type, started_at, finished_at, exit_code, "
    "stdout_path, stderr_path, date FROM sync_logs "
    "WHERE asset_name = ?1 AND execution_id = ("
    "SELECT execution_id FROM sync_logs WHERE asset_name = ?1 "
    "ORDER BY started_at DESC LIMIT 1) "
    "ORDER BY started_at ASC";

// std::unexpected<LogError> converts to std::expected of any value type, so this one helper serves
// functions with different results.
std::unexpected<LogError> sqlite_error(sqlite::SqliteError error) {
  return std::unexpected(LogError{LogError::Sqlite{std::move(error)}});
}

// The asset name becomes a directory below the output directory: it must be one plain path
// component. A NUL would cut the name short in the file system's calls and write into another
// asset's directory.
bool is_valid_asset_name(std::string_view name) {
  // "." has to be refused by name, as it would place the date directories directly in the output
  // directory. The search for ".." covers the whole name, so "a..b" is refused as well.
  return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         !platform::os::contains_nul(name);
}

// A stage's start names its output file and, through its date, three directories: none of them
// may leave the asset's directory or be cut short.
std::expected<void, LogError> check_stage_start(std::string_view started_at) {
  auto date = parse_date(started_at);
  if (!date) return std::unexpected(std::move(date.error()));
  const DateParts parts = split_date(*date);
  // The explicit length 3 keeps the NUL in the searched set; a view built from the literal alone
  // would end before it. Month and day are two characters wide and checked only by shape, so
  // either could be exactly ".."; the four-character year cannot.
  if (started_at.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      parts.month == ".." || parts.day == "..") {
    return std::unexpected(LogError{LogError::InvalidTimestamp{std::string(started_at)}});
  }
  return {};
}

// A text column of the current row; anything but text is refused rather than converted.
std::expected<std::string, LogError> text_column(const sqlite::Statement& row, int column) {
  // SQLite can store a value of another type than the column declares, and would convert it
  // silently on a text read, so the stored type is tested first.
  if (row.column_type(column) != sqlite::ValueType::text) {
    return sqlite_error(sqlite::type_mismatch(fmt::format(
        "invalid column type at index {} ({}): expected TEXT", column, row.column_name(column))));
  }
  return std::string(row.column_text(column));
}

std::expected<std::optional<std::string>, LogError> optional_text_column(
    const sqlite::Statement& row, int column) {
  // Only null means absent; a number or blob still goes to text_column and is refused there.
  if (row.column_type(column) == sqlite::ValueType::null) return std::nullopt;
  auto text = text_column(row, column);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(*text);
}

std::expected<std::optional<std::int32_t>, LogError> optional_int32_column(
    const sqlite::Statement& row, int column) {
  switch (row.column_type(column)) {
    case sqlite::ValueType::null:
      return std::nullopt;
    case sqlite::ValueType::integer:
      break;
    default:
      return sqlite_error(sqlite::type_mismatch(
          fmt::format("invalid column type at index {} ({}): expected INTEGER", column,
                      row.column_name(column))));
  }
  const std::int64_t value = row.column_int64(column);
  // Checked before the cast, which would otherwise change the value silently: 2147483647 passes,
  // 2147483648 is refused.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return sqlite_error(sqlite::type_mismatch(fmt::format(
        "integer {} is out of range at index {} ({})", value, column, row.column_name(column))));
  }
  return static_cast<std::int32_t>(value);
}

// Reads by position, so the indexes 0 to 9 must match the column list of select_latest_sql. One
// column of the wrong type fails the whole row.
std::expected<SyncLogEntry, LogError> read_entry(const sqlite::Statement& row) {
  SyncLogEntry entry;
  // The position in this array is the column index: texts[0] receives column 0, texts[5] column 5.
  std::string* texts[] = {&entry.execution_id, &entry.stage,      &entry.asset_name,
                          &entry.sync_type,    &entry.started_at, &entry.finished_at};
  for (int column = 0; column < 6; ++column) {
    auto text = text_column(row, column);
    if (!text) return std::unexpected(std::move(text.error()));
    *texts[column] = std::move(*text);
  }
  auto exit_code = optional_int32_column(row, 6);
  if (!exit_code) return std::unexpected(std::move(exit_code.error()));
  entry.exit_code = *exit_code;
  auto stdout_path = optional_text_column(row, 7);
  if (!stdout_path) return std::unexpected(std::move(stdout_path.error()));
  entry.stdout_path = std::move(*stdout_path);
  auto stderr_path = optional_text_column(row, 8);
  if (!stderr_path) return std::unexpected(std::move(stderr_path.error()));
  entry.stderr_path = std::move(*stderr_path);
  auto date = text_column(row, 9);
  if (!date) return std::unexpected(std::move(date.error()));
  entry.date = std::move(*date);
  return entry;
}

}  // namespace

std::expected<LogStore, LogError> LogStore::open(const std::filesystem::path& database_path,
                                                 const std::filesystem::path& logs_dir) {
  // The C calls behind the database and the output files would cut a path short at a NUL and use
  // another file or directory.
  if (platform::os::contains_nul(database_path.native()) ||
      platform::os::contains_nul(logs_dir.native())) {
    return std::unexpected(LogError{LogError::Io{"path contains a NUL character"}});
  }
  // no_mutex turns off SQLite's own locking of the connection, so a store must not be used by two
  // threads at once. When another connection holds a lock, a statement waits up to five seconds
  // before it fails. With uri set, a path beginning with "file:" is read as a URI.
  auto database = sqlite::Database::open(
      database_path,
      sqlite::OpenOptions{.create = true, .uri = true, .no_mutex = true, .busy_timeout = 5000ms});
  if (!database) return sqlite_error(std::move(database.error()));
  std::string schema;
  // The batch runs on every open, including that of an existing database, so the statements from
  // create_table_sql have to accept tables that are already there.
  for (const LogTable& table : log_tables) schema += create_table_sql(table);
  if (auto created = database->execute_batch(schema.c_str()); !created) {
    return sqlite_error(std::move(created.error()));
  }
  return LogStore(std::move(*database), logs_dir);
}

// Callers pair each slot with one fixed SQL text and must keep doing so, since the slot holds a
// single statement. The pointer is borrowed: callers use it during their call and never delete it.
std::expected<sqlite::Statement*, LogError> LogStore::cached(std::optional<sqlite::Statement>& slot,
                                                             std::string_view sql) {
  auto kept = database_.prepare_kept(slot, sql);
  if (!kept) return sqlite_error(std::move(kept.error()));
  return *kept;
}

// Logs one evaluation as a row per condition, all or none. The date is cut from the start, so an
// evaluation running past midnight is filed under the day it began.
std::expected<void, LogError> LogStore::write_evaluate_log(std::string_view evaluation_id,
                                                           const evaluate::AssetEvalResult& result,
                                                           std::string_view started_at,
                                                           std::string_view finished_at) {
  auto date = parse_date(started_at);
  if (!date) return std::unexpected(std::move(date.error()));
  const std::vector<EvaluateLogEntry> entries =
      evaluate_log_entries(evaluation_id, result, started_at, finished_at, *date);

  auto insert = cached(insert_evaluate_, insert_evaluate_sql);
  if (!insert) return std::unexpected(std::move(insert.error()));
  // Any return before the commit below leaves the transaction uncommitted, and the rows inserted
  // so far are rolled back.
  auto transaction = sqlite::Transaction::begin(database_);
  if (!transaction) return sqlite_error(std::move(transaction.error()));
  sqlite::Statement& statement = **insert;
  for (const EvaluateLogEntry& entry : entries) {
    // Scoped to the iteration: SQLite refuses new bindings on a statement that has run and was not
    // reset, so the second entry would fail without it. It also leaves the statement reset before
    // the commit.
    sqlite::ResetOnExit reset(statement);
    const std::string* values[] = {&entry.evaluation_id,  &entry.condition_name, &entry.asset_name,
                                   &entry.condition_type, &entry.started_at,     &entry.finished_at,
                                   &entry.result,         &entry.detail,         &entry.date};
    // SQL parameters count from 1 and the array from 0, so values[0] goes to ?1 and values[8] to
    // ?9.
    for (int i = 0; i < 9; ++i) {
      if (auto bound = statement.bind_text(i + 1, *values[i]); !bound) {
        return sqlite_error(std::move(bound.error()));
      }
    }
    if (auto done = statement.run(); !done) return sqlite_error(std::move(done.error()));
  }
  if (auto committed = transaction->commit(); !committed) {
    return sqlite_error(std::move(committed.error()));
  }
  return {};
}

// Adapts write_evaluate_log to the error type of the evaluate side, which receives the rendered
// text and not the LogError variant.
std::expected<void, evaluate::EvaluateLogError> LogStore::record_evaluation(
    std::string_view evaluation_id, const evaluate::AssetEvalResult& result,
    std::string_view started_at, std::string_view finished_at) {
  auto written = write_evaluate_log(evaluation_id, result, started_at, finished_at);
  if (!written) return std::unexpected(evaluate::EvaluateLogError{written.error().to_string()});
  return {};
}

// Records one sync: checks all names first, then lets sync::write_stage handle the stages in order
// inside a transaction. The result holds one entry per stage, in the order of record.stages. The
// transaction covers database rows only, not files on disk.
std::expected<std::vector<SyncLogFilePaths>, LogError> LogStore::write_sync_log(
    const SyncLogRecord& record) {
  if (!is_valid_asset_name(record.asset_name)) {
    return std::unexpected(LogError{LogError::InvalidAssetName{record.asset_name}});
  }
  // A separate pass before any writing, so a bad start in the third stage is found before the
  // first stage has left anything behind.
  for (const StageLogRecord& stage : record.stages) {
    if (auto checked = check_stage_start(stage.started_at); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }

  auto insert = cached(insert_stage_, sync::insert_stage_sql);
  if (!insert) return std::unexpected(std::move(insert.error()));
  auto transaction = sqlite::Transaction::begin(database_);
  if (!transaction) return sqlite_error(std::move(transaction.error()));
  std::vector<SyncLogFilePaths> paths;
  paths.reserve(record.stages.size());
  for (const StageLogRecord& stage : record.stages) {
    auto written =
        sync::write_stage(**insert, logs_dir_, record.execution_id, record.asset_name, stage);
    if (!written) return std::unexpected(std::move(written.error()));
    paths.push_back(std::move(*written));
  }
  if (auto committed = transaction->commit(); !committed) {
    return sqlite_error(std::move(committed.error()));
  }
  return paths;
}

// Adds a row for one attempt at the lock. The attempt number goes into the stage text, so attempt
// 3 is stored as "lock_retry_3" and attempts of one execution stay distinct. The one timestamp
// serves as both start and finish.
std::expected<void, LogError> LogStore::write_sync_lock_log(std::string_view execution_id,
                                                            std::string_view asset_name,
                                                            std::uint32_t attempt,
                                                            std::string_view status,
                                                            std::string_view timestamp) {
  auto date = parse_date(timestamp);
  if (!date) return std::unexpected(std::move(date.error()));
  auto insert = cached(insert_lock_, insert_lock_sql);
  if (!insert) return std::unexpected(std::move(insert.error()));
  sqlite::Statement& statement = **insert;
  sqlite::ResetOnExit reset(statement);
  const std::string stage = fmt::format("lock_retry_{}", attempt);
  // The braced list makes all seven bindings before the loop looks at the first result, so the
  // loop only picks out the first failure; the statement runs only when none failed.
  for (auto bound : {statement.bind_text(1, execution_id), statement.bind_text(2, stage),
                     statement.bind_text(3, asset_name), statement.bind_text(4, status),
                     statement.bind_text(5, timestamp), statement.bind_text(6, timestamp),
                     statement.bind_text(7, *date)}) {
    if (!bound) return sqlite_error(std::move(bound.error()));
  }
  if (auto done = statement.run(); !done) return sqlite_error(std::move(done.error()));
  return {};
}

// Marks an attempt as skipped. If write_sync_lock_log stored "lock_retry_2" for this execution, a
// skip of attempt 2 overwrites that row; without such a row a new one is inserted.
std::expected<void, LogError> LogStore::write_sync_lock_skip(std::string_view execution_id,
                                                             std::string_view asset_name,
                                                             std::uint32_t attempt,
                                                             std::string_view timestamp) {
  auto date = parse_date(timestamp);
  if (!date) return std::unexpected(std::move(date.error()));
  auto upsert = cached(upsert_lock_skip_, upsert_lock_skip_sql);
  if (!upsert) return std::unexpected(std::move(upsert.error()));
  sqlite::Statement& statement = **upsert;
  sqlite::ResetOnExit reset(statement);
  // Must be built exactly as in write_sync_lock_log, because the conflict on execution id and
  // stage is what finds the earlier row.
  const std::string stage = fmt::format("lock_retry_{}", attempt);
  // Five values fill seven columns: the sync type is a literal in the statement, and ?4 is used
  // for both start and finish.
  for (auto bound : {statement.bind_text(1, execution_id), statement.bind_text(2, stage),
                     statement.bind_text(3, asset_name), statement.bind_text(4, timestamp),
                     statement.bind_text(5, *date)}) {
    if (!bound) return sqlite_error(std::move(bound.error()));
  }
  if (auto done = statement.run(); !done) return sqlite_error(std::move(done.error()));
  return {};
}

std::expected<std::vector<SyncLogEntry>, LogError> LogStore::latest_sync_log(
    std::string_view asset_name) {
  auto select = cached(select_latest_, select_latest_sql);
  if (!select) return std::unexpected(std::move(select.error()));
  sqlite::Statement& statement = **select;
  // Also covers the early returns below: a select left in the middle of its rows would keep its
  // read of the database open.
  sqlite::ResetOnExit reset(statement);
  if (auto bound = statement.bind_text(1, asset_name); !bound) {
    return sqlite_error(std::move(bound.error()));
  }
  std::vector<SyncLogEntry> entries;
  for (;;) {
    auto row = statement.step();
    if (!row) return sqlite_error(std::move(row.error()));
    // The only successful way out of the loop. For an asset without rows the inner query yields
    // null, nothing matches, and the list is returned empty rather than as an error.
    if (!*row) return entries;
    // Copies the texts out of the row before the next step replaces it. A row that cannot be read
    // ends the call, and the entries gathered so far are dropped.
    auto entry = read_entry(statement);
    if (!entry) return std::unexpected(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
}

}  // namespace vesk::runtime::log
