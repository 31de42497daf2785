#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sqlite/database.h"
#include "platform/sqlite/statement.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/evaluate/evaluate_log.h"
#include "runtime/log/file/write_stage_logs.h"
#include "runtime/log/log_error.h"
#include "runtime/log/sync_log_entry.h"
#include "runtime/log/sync_log_record.h"

namespace vesk::runtime::log {

// The two output files written for one stage.
using SyncLogFilePaths = file::StageLogPaths;

// What extract_rows_jsonl wrote: how many rows, and the row id of the last one (the lower bound
// passed in when there was none).
struct ExtractedRows {
  std::uint64_t count = 0;
  std::int64_t last_rowid = 0;
};

// Called with each row's JSON object before it is written; may change or add members.
using RowTransform = std::function<void(nlohmann::json& row)>;

// The history of evaluations, sync stages and sync-lock waits: one SQLite database (tables
// `evaluate_logs`, `sync_logs`, `sync_evaluations`) plus the directory below which stage output
// files are written. No call of this module writes `sync_evaluations`: it is created and exported
// with the others, and stays empty unless another program fills it. Opened per operation or task
// and dropped afterwards; one thread at a time. Several stores (in this process or others) may
// write one database at once: SQLite's file locks serialise them, and a writer waits up to five
// seconds for a lock before failing.
//
// Every write call is atomic: its rows are committed together or not at all.
class LogStore final : public evaluate::EvaluateLog {
 public:
  // Opens or creates the database file (its directory must exist) and creates the three tables
  // of log_tables.h when missing; existing tables and rows are left as they are. `logs_dir` is only
  // kept: it is created when the first output file is written. Failure: Io "path contains a NUL
  // character" when either path holds one (nothing is opened); Sqlite (file cannot be opened or
  // created, schema failed).
  static std::expected<LogStore, LogError> open(const std::filesystem::path& database_path,
                                                const std::filesystem::path& logs_dir);

  // One `evaluate_logs` row per condition of `result` (result "Ready" or "Drifted", detail the
  // drift reason or "", date the day of `started_at`), in one transaction; a result without
  // conditions writes nothing. Timestamps are stored as given.
  // Failure: InvalidTimestamp (before anything is written), Sqlite (nothing is kept).
  std::expected<void, LogError> write_evaluate_log(std::string_view evaluation_id,
                                                   const evaluate::AssetEvalResult& result,
                                                   std::string_view started_at,
                                                   std::string_view finished_at);

  // The evaluation log of evaluate_asset: write_evaluate_log, its failure carried as its text.
  std::expected<void, evaluate::EvaluateLogError> record_evaluation(
      std::string_view evaluation_id, const evaluate::AssetEvalResult& result,
      std::string_view started_at, std::string_view finished_at) override;

  // Per stage, in order: the two output files below `logs_dir` (see write_stage_logs), then one
  // `sync_logs` row (sync type "sync", the exit code, both paths), all rows in one transaction.
  // Returns the paths of each stage in stage order.
  // Failure, before anything is written: InvalidAssetName (empty, ".", holding "..", '/', '\' or
  // NUL), InvalidTimestamp (a stage start that is no date, or holds '/', '\' or NUL). Then Io (an
  // output file) or Sqlite: no row of the call is kept, while the files written so far stay.
  std::expected<std::vector<SyncLogFilePaths>, LogError> write_sync_log(
      const SyncLogRecord& record);

  // One `sync_logs` row for a wait on the asset's sync lock: stage "lock_retry_{attempt}", sync
  // type `status` ("waiting" or "skipped"), both times `timestamp`, no exit code and no paths.
  // A second row for the same execution id and attempt fails on the primary key.
  // Failure: InvalidTimestamp, Sqlite.
  std::expected<void, LogError> write_sync_lock_log(std::string_view execution_id,
                                                    std::string_view asset_name,
                                                    std::uint32_t attempt, std::string_view status,
                                                    std::string_view timestamp);

  // The `sync_logs` row of a sync that gave up on the asset's sync lock after `attempt` attempts:
  // stage "lock_retry_{attempt}", sync type "skipped", both times `timestamp`, no exit code and no
  // paths. The "waiting" row of that last attempt (same execution id and stage) becomes this row
  // and keeps its row id; without one (no attempt was made) the row is inserted.
  // Failure: InvalidTimestamp, Sqlite (nothing is changed).
  std::expected<void, LogError> write_sync_lock_skip(std::string_view execution_id,
                                                     std::string_view asset_name,
                                                     std::uint32_t attempt,
                                                     std::string_view timestamp);

  // Every row of the asset's latest execution (the one holding the asset's row with the greatest
  // `started_at` by text comparison, lock rows included), oldest first; empty when the asset has
  // no rows. Failure: Sqlite, also for a stored value of the wrong type (an exit code beyond 32
  // bits, a number where text belongs).
  std::expected<std::vector<SyncLogEntry>, LogError> latest_sync_log(std::string_view asset_name);

  // Writes every row of `table` whose row id is above `after_rowid`, in row id order, to
  // `output_fd` as one line of compact JSON each (keys sorted; NULL as null, integers and reals
  // as numbers (a non-finite real as null), text as strings, blobs as padded standard Base64; the
  // row id itself left out), after `transform` when one is given.
  // Failure: Sqlite; Io for a failed write or a text that is not UTF-8. Lines already written
  // stay in the file.
  std::expected<ExtractedRows, LogError> extract_rows_jsonl(std::string_view table,
                                                            std::int64_t after_rowid, int output_fd,
                                                            const RowTransform& transform = {});

  // The open connection, for reading the tables back (tests, tools).
  platform::sqlite::Database& database() { return database_; }
  const std::filesystem::path& logs_dir() const { return logs_dir_; }

 private:
  LogStore(platform::sqlite::Database database, std::filesystem::path logs_dir)
      : database_(std::move(database)), logs_dir_(std::move(logs_dir)) {}
  // The cached statement in `slot`, prepared from `sql` on first use.
  std::expected<platform::sqlite::Statement*, LogError> cached(
      std::optional<platform::sqlite::Statement>& slot, std::string_view sql);

  platform::sqlite::Database database_;
  std::filesystem::path logs_dir_;
  // Prepared once per store and reused; declared after the database so they go first.
  std::optional<platform::sqlite::Statement> insert_evaluate_;
  std::optional<platform::sqlite::Statement> insert_stage_;
  std::optional<platform::sqlite::Statement> insert_lock_;
  std::optional<platform::sqlite::Statement> upsert_lock_skip_;
  std::optional<platform::sqlite::Statement> select_latest_;
};

}  // namespace vesk::runtime::log
