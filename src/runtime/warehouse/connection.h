#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/operation_limit.h"
#include "runtime/warehouse/sql_dialect.h"
#include "runtime/warehouse/table_column.h"

namespace vesk::runtime::warehouse {

// The system's only view of a warehouse. Evaluation, the sync workflow's row counts, inspection,
// the export and serve work through this interface, never through a concrete client.
//
// Threads: every operation is const and an implementation keeps nothing from one operation to the
// next but its settings (no token cache, no open statement, no open process), so one object may
// serve overlapping calls from any threads. The blocking operations (query_scalar, execute_sql,
// load_jsonl, query_rows) return only when their work is done. A caller that may abandon one at a
// time limit runs it on a worker thread that owns copies of the arguments and shares ownership of
// the connection (a std::shared_ptr), so nothing the abandoned call touches is freed under it; an
// implementation, for its part, touches nothing but its own members and its arguments. Such a
// caller queries through query_scalar_stoppable, so that an implementation able to end its work
// early does so once the answer is unwanted, and cancels what it left running on the service.
//
// Failures come back only as `ConnectionError` values; a failed operation leaves the connection
// usable.
class Connection {
 public:
  virtual ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one query and returns one value of its first row (text, number, boolean or null, as the
  // implementation decodes it). A query without rows fails with QueryFailed "query returned no
  // rows", so a null result means the value itself was null. Blocking.
  virtual std::expected<nlohmann::json, ConnectionError> query_scalar(
      const std::string& sql) const = 0;

  // Builds, without running it, a query whose scalar result is the last update time of `table`:
  // the maximum of `column` when given, else the warehouse's metadata (an implementation that has
  // none fails with QueryFailed). Never touches the network.
  virtual std::expected<std::string, ConnectionError> freshness_sql(
      const std::string& table, const std::optional<std::string>& column) const = 0;

  // The SQL of the warehouse: the rules of its text, for the single-query check of SQL
  // conditions, and the statements the export runs there.
  virtual const SqlDialect& sql_dialect() const = 0;

  // Runs one statement whose result is not read. Blocking.
  virtual std::expected<void, ConnectionError> execute_sql(const std::string& sql) const = 0;

  // The most operations that may run at the same time against this warehouse connection, or
  // nullopt for no limit (the default).
  virtual std::optional<std::size_t> max_concurrency() const;

  // Creates `table` in `dataset`, or replaces its content, with the rows of the local JSON-lines
  // file `file`, whose members are `columns`. A warehouse whose load is told the table's layout
  // lays it out as `columns` say (their names, order and types), so that it never depends on
  // the rows of one file; one that reads the layout from the rows may ignore them. Blocking.
  virtual std::expected<void, ConnectionError> load_jsonl(
      const std::string& dataset, const std::string& table, std::span<const TableColumn> columns,
      const std::filesystem::path& file) const = 0;

  // Runs a query and returns its rows. The default sees one scalar as the rows: `query_scalar`'s
  // error unchanged, no rows for a null, else a list holding exactly that value (not wrapped
  // into a row object). Blocking.
  virtual std::expected<std::vector<nlohmann::json>, ConnectionError> query_rows(
      const std::string& sql) const;

  // As query_scalar, for a caller that may give up waiting: once the caller's stop is requested or
  // its deadline passes the answer is unwanted, and an implementation that can end its work early
  // does so and fails with QueryFailed. The default runs query_scalar to its end, whatever the
  // caller says. Blocking.
  virtual std::expected<nlohmann::json, ConnectionError> query_scalar_stoppable(
      const std::string& sql, const CallerLimit& caller) const;

  // What max_concurrency is counted against: connections that answer the same key share one
  // limit, whatever their names (a file-backed database: its file). nullopt, the default: each
  // connection name has a limit of its own. Callers count by concurrency_limit, not by these two.
  virtual std::optional<std::string> concurrency_key() const;

 protected:
  Connection() = default;
};

}  // namespace vesk::runtime::warehouse
