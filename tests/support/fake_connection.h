#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/duckdb/sql_dialect.h"
#include "runtime/warehouse/sql_dialect.h"
#include "runtime/warehouse/table_column.h"

namespace vesk::test_support {

// A warehouse connection whose answers the test scripts. Each operation answers from its own
// queue, first in first out; an operation with nothing queued fails with QueryFailed "no scripted
// answer for {operation}", except `query_rows`, which then runs the interface's default over
// `query_scalar`. Every call is recorded before it is answered. Safe to use from several threads.
class FakeConnection final : public runtime::warehouse::Connection {
 public:
  using ConnectionError = runtime::warehouse::ConnectionError;

  struct Call {
    std::string operation;  // "query_scalar", "freshness_sql", "execute_sql", ...
    // The texts it was given, in order; an absent freshness column is left out.
    std::vector<std::string> arguments;
    bool operator==(const Call&) const = default;
  };

  explicit FakeConnection(
      const runtime::warehouse::SqlDialect& dialect = runtime::warehouse::duckdb::dialect(),
      std::optional<std::size_t> max_concurrency = std::nullopt);
  // Opens the gate and waits for calls in progress to return.
  ~FakeConnection() override;

  void answer_scalar(std::expected<nlohmann::json, ConnectionError> answer);
  void answer_freshness_sql(std::expected<std::string, ConnectionError> answer);
  void answer_execute_sql(std::expected<void, ConnectionError> answer);
  void answer_load_jsonl(std::expected<void, ConnectionError> answer);
  void answer_rows(std::expected<std::vector<nlohmann::json>, ConnectionError> answer);
  // Shorthand for a failure: QueryFailed with `detail`.
  static std::unexpected<ConnectionError> query_failed(std::string detail);

  // While the gate is closed, the blocking operations (query_scalar, execute_sql, load_jsonl,
  // query_rows) wait after recording their call: a warehouse that does not answer, for tests of
  // time limits. The gate starts open.
  void close_gate();
  void open_gate();

  std::vector<Call> calls() const;
  // What each load_jsonl call found in its file when it was called, in call order (the file may
  // be gone by the time the test looks); "" for a file that could not be read.
  std::vector<std::string> loaded_files() const;
  // The columns each load_jsonl call was given, in call order. Their names view the caller's
  // texts (the log tables' are static).
  std::vector<std::vector<runtime::warehouse::TableColumn>> loaded_columns() const;
  // Waits until at least `count` calls are recorded, at most `limit`; false when the limit passed.
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit) const;

  std::expected<nlohmann::json, ConnectionError> query_scalar(
      const std::string& sql) const override;
  std::expected<std::string, ConnectionError> freshness_sql(
      const std::string& table, const std::optional<std::string>& column) const override;
  const runtime::warehouse::SqlDialect& sql_dialect() const override { return dialect_; }
  std::expected<void, ConnectionError> execute_sql(const std::string& sql) const override;
  std::optional<std::size_t> max_concurrency() const override { return max_concurrency_; }
  std::expected<void, ConnectionError> load_jsonl(
      const std::string& dataset, const std::string& table,
      std::span<const runtime::warehouse::TableColumn> columns,
      const std::filesystem::path& file) const override;
  std::expected<std::vector<nlohmann::json>, ConnectionError> query_rows(
      const std::string& sql) const override;

 private:
  // Records `call`, waits at the gate when `blocking`, then takes the next answer of `queue`.
  template <class Answer>
  Answer next(std::deque<Answer>& queue, Call call, bool blocking) const;

  const runtime::warehouse::SqlDialect& dialect_;
  const std::optional<std::size_t> max_concurrency_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  // The scripted answers, guarded by mu_.
  mutable std::deque<std::expected<nlohmann::json, ConnectionError>> scalars_;
  mutable std::deque<std::expected<std::string, ConnectionError>> freshness_;
  mutable std::deque<std::expected<void, ConnectionError>> executes_;
  mutable std::deque<std::expected<void, ConnectionError>> loads_;
  mutable std::deque<std::expected<std::vector<nlohmann::json>, ConnectionError>> rows_;
  bool gate_open_ = true;                // guarded by mu_
  mutable std::size_t in_progress_ = 0;  // blocking calls not yet returned; guarded by mu_
  mutable std::vector<Call> calls_;      // guarded by mu_
  mutable std::vector<std::string> loaded_files_;  // guarded by mu_
  mutable std::vector<std::vector<runtime::warehouse::TableColumn>> loaded_columns_;  // by mu_
};

}  // namespace vesk::test_support
