#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/duckdb/sql_dialect.h"
#include "runtime/warehouse/table_column.h"

namespace vesk::runtime::warehouse::duckdb {

// A DuckDB database reached through the "duckdb" command-line program: every operation starts
// one child process on the database path, hands it one SQL text and reads what it prints. No
// engine is linked and nothing stays open between operations.
//
// The child is looked up on the host's PATH and inherits the host's whole environment (the
// freshness query's child with TZ=UTC added), current directory and standard input; its output
// and error streams are captured. Operations block until the child has ended; nothing here limits
// how long that takes, but query_scalar_stoppable kills the child once a stop is requested, and
// an operation never returns before its child has been reaped.
//
// The object holds only its path, so overlapping operations are safe. Two programs on one
// database file get in each other's way on the file's lock, so the process runs one at a time per
// file, whichever connection names it and however its path is written (see enter_database_file);
// a later operation waits for its turn. `max_concurrency` is 1, counted per file
// (`concurrency_key`), so that callers keep queued work off a busy file.
class DuckDbConnection final : public Connection {
 public:
  // `path` is kept exactly as given: not checked, not made absolute. A relative path is taken
  // from the host's current directory, where the program runs.
  explicit DuckDbConnection(std::string path);

  const std::string& path() const { return path_; }

  // The value of the first row under its byte-wise smallest column name ("B" before "a"),
  // returned as the program printed it (null, number, text, boolean, array or object). Fails with
  // QueryFailed "query returned no rows" (blank output or []), "query returned no columns", or
  // "failed to parse JSON output: {}" when the output is not an array of objects.
  std::expected<nlohmann::json, ConnectionError> query_scalar(
      const std::string& sql) const override;
  // query_scalar that gives up once the caller's stop is requested (its deadline is not read),
  // also while waiting for the file's turn: the child is killed and reaped, and the call fails
  // with QueryFailed "query stopped before it finished".
  std::expected<nlohmann::json, ConnectionError> query_scalar_stoppable(
      const std::string& sql, const CallerLimit& caller) const override;
  // The latest value of `column`, in UTC, as RFC 3339 text with whole seconds and a trailing Z; a
  // value without a zone (TIMESTAMP, DATE) counts as UTC.
  // The column and the table are each quoted whole as one identifier (a '.' is part of the name).
  // Without a column: QueryFailed, nothing is run, as DuckDB keeps no update times.
  std::expected<std::string, ConnectionError> freshness_sql(
      const std::string& table, const std::optional<std::string>& column) const override;
  const SqlDialect& sql_dialect() const override { return dialect(); }
  // Runs `sql`; what it prints is dropped.
  std::expected<void, ConnectionError> execute_sql(const std::string& sql) const override;
  std::optional<std::size_t> max_concurrency() const override { return 1; }
  // The database file the path names (database_file_key), so that connections naming one file
  // in different ways share one limit.
  std::optional<std::string> concurrency_key() const override;
  // Replaces the table "dataset"."table" ("table" alone when `dataset` is empty) with the rows of
  // the JSON-lines `file`, its columns as the program's JSON reader infers them (`columns` is not
  // read). A path that is not UTF-8 fails with QueryFailed "invalid path" and runs nothing.
  std::expected<void, ConnectionError> load_jsonl(const std::string& dataset,
                                                  const std::string& table,
                                                  std::span<const TableColumn> columns,
                                                  const std::filesystem::path& file) const override;

  // Runs the program once, in the database file's turn: the database path, `sql` and, when
  // `json` is set, "-json" last. A path or SQL text that the program would take for an option (a
  // leading '-') is made neutral first: "./" before the path, a line break before the SQL. The
  // freshness query (exactly a text that freshness_sql builds) runs with TZ=UTC added to the
  // environment. Returns standard output (decoded as UTF-8, invalid sequences replaced) when the
  // program succeeds; otherwise QueryFailed with its whole standard error, decoded the same way
  // and not trimmed, or with "failed to run duckdb CLI: {}" when it could not be started or
  // waited for, or "query stopped before it finished" when `stop` was requested first (the child
  // killed and reaped).
  std::expected<std::string, ConnectionError> run_cli(const std::string& sql, bool json,
                                                      std::stop_token stop = {}) const;

 private:
  std::string path_;
};

// An owned connection on the database at `path`; cannot fail.
std::unique_ptr<Connection> open_duckdb(std::string path);

}  // namespace vesk::runtime::warehouse::duckdb
