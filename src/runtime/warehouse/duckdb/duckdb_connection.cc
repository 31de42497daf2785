#include "runtime/warehouse/duckdb/duckdb_connection.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json_error.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_value.h"
#include "platform/process/child_process.h"
#include "platform/process/host_environment.h"
#include "platform/process/spawn.h"
#include "platform/process/spawn_options.h"
#include "platform/sql/quote.h"
#include "platform/text/lossy_utf8.h"
#include "platform/text/unicode.h"
#include "platform/yaml/document.h"
#include "platform/yaml/error.h"
#include "platform/yaml/value.h"
#include "runtime/warehouse/duckdb/database_file_gate.h"

namespace vesk::runtime::warehouse::duckdb {
namespace {

namespace process = platform::process;
namespace yaml = platform::yaml;
using platform::sql::quote_doubling;
using platform::sql::take_quoted;

// The freshness query, around its two quoted identifiers (the column, then the table).
constexpr std::string_view freshness_head = "SELECT strftime(MAX(";
constexpr std::string_view freshness_middle = ") AT TIME ZONE 'UTC', '%Y-%m-%dT%H:%M:%SZ') FROM ";

std::unexpected<ConnectionError> query_failed(std::string detail) {
  return std::unexpected(ConnectionError{ConnectionError::QueryFailed{std::move(detail)}});
}

std::unexpected<ConnectionError> stopped() {
  return query_failed("query stopped before it finished");
}

// True for exactly the texts that freshness_sql builds.
bool is_freshness_query(std::string_view sql) {
  if (!sql.starts_with(freshness_head)) return false;
  sql.remove_prefix(freshness_head.size());
  if (!take_quoted(sql, '"') || !sql.starts_with(freshness_middle)) return false;
  sql.remove_prefix(freshness_middle.size());
  return take_quoted(sql, '"') && sql.empty();
}

bool is_blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const platform::text::DecodedChar decoded = platform::text::decode_utf8(text, pos);
    if (decoded.invalid || !platform::text::is_white_space(decoded.code_point)) return false;
    pos += decoded.length;
  }
  return true;
}

// The first row's value under its byte-wise smallest column name; a column given twice counts
// with its last value.
std::expected<nlohmann::json, ConnectionError> first_scalar(std::string_view output) {
  auto document = platform::json::parse_document(output);
  if (!document) {
    return query_failed(
        fmt::format("failed to parse JSON output: {}", document.error().to_string()));
  }
  const yaml::Value rows = yaml::Value::root(*document, yaml::Mode::strict);
  const auto parse_failure = [](const yaml::Error& error) {
    return query_failed(
        fmt::format("failed to parse JSON output: {}",
                    platform::json::Error{platform::json::Error::Read{error}}.to_string()));
  };
  if (!rows.is_sequence()) return parse_failure(rows.invalid_type("a sequence"));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows.item(i).is_mapping()) return parse_failure(rows.item(i).invalid_type("a map"));
  }
  if (rows.size() == 0) return query_failed("query returned no rows");
  const yaml::Value row = rows.item(0);
  if (row.entry_count() == 0) return query_failed("query returned no columns");
  std::size_t smallest = 0;
  for (std::size_t i = 1; i < row.entry_count(); ++i) {
    if (row.key(i).text() <= row.key(smallest).text()) smallest = i;
  }
  auto value = platform::json::to_value(row.value(smallest));
  if (!value) return parse_failure(value.error());
  return std::move(*value);
}

}  // namespace

DuckDbConnection::DuckDbConnection(std::string path) : path_(std::move(path)) {}

std::expected<std::string, ConnectionError> DuckDbConnection::run_cli(const std::string& sql,
                                                                      bool json,
                                                                      std::stop_token stop) const {
  // Held until the program has ended and been reaped: only then has it let go of the file.
  auto turn = enter_database_file(database_file_key(path_), stop);
  if (!turn) return stopped();

  process::SpawnOptions options;
  options.program = "duckdb";
  // The program reads every argument that starts with '-' as an option, wherever it stands; a
  // relative path can be prefixed with "./", and SQL may start with a line break.
  options.args.push_back(path_.starts_with('-') ? "./" + path_ : path_);
  options.args.push_back(sql.starts_with('-') ? "\n" + sql : sql);
  if (json) options.args.emplace_back("-json");
  options.environment = std::nullopt;
  if (is_freshness_query(sql)) {
    // The program places a value without a zone (TIMESTAMP, DATE) in its session's zone, taken
    // from TZ, before turning it into UTC; in a UTC session such a value is read as UTC, so the
    // age never depends on the host's zone. Values with a zone convert the same either way.
    options.environment = process::host_environment();
    options.environment->emplace_back("TZ", "UTC");
  }
  options.lookup = process::ProgramLookup::host_path;
  options.stdin_mode = process::Input::inherit;
  options.stdout_mode = process::Output::capture;
  options.stderr_mode = process::Output::capture;

  // Never left to run on: its answer would be dropped, and it would hold the file's lock.
  auto child = process::spawn(options, process::OnDrop::kill);
  if (!child)
    return query_failed(fmt::format("failed to run duckdb CLI: {}", child.error().to_string()));
  auto waited = child->wait({.stop = stop});
  if (!waited) {
    (void)child->kill_and_reap(process::Target::child);
    return query_failed(fmt::format("failed to run duckdb CLI: {}", waited.error().to_string()));
  }
  // Without a deadline the wait ends early only for a stop.
  if (!waited->has_value()) {
    (void)child->kill_and_reap(process::Target::child);
    return stopped();
  }
  const process::Completed& completed = **waited;
  if (!completed.status.success())
    return query_failed(platform::text::decode_utf8_lossy(completed.err));
  return platform::text::decode_utf8_lossy(completed.out);
}

std::expected<nlohmann::json, ConnectionError> DuckDbConnection::query_scalar(
    const std::string& sql) const {
  return query_scalar_stoppable(sql, {});
}

std::expected<nlohmann::json, ConnectionError> DuckDbConnection::query_scalar_stoppable(
    const std::string& sql, const CallerLimit& caller) const {
  auto output = run_cli(sql, true, caller.stop);
  if (!output) return std::unexpected(std::move(output.error()));
  if (is_blank(*output)) return query_failed("query returned no rows");
  return first_scalar(*output);
}

std::expected<std::string, ConnectionError> DuckDbConnection::freshness_sql(
    const std::string& table, const std::optional<std::string>& column) const {
  if (!column) {
    return query_failed("DuckDB does not support metadata-based freshness; specify a column");
  }
  return fmt::format("{}{}{}{}", freshness_head, quote_doubling(*column, '"'), freshness_middle,
                     quote_doubling(table, '"'));
}

std::expected<void, ConnectionError> DuckDbConnection::execute_sql(const std::string& sql) const {
  auto output = run_cli(sql, false);
  if (!output) return std::unexpected(std::move(output.error()));
  return {};
}

std::expected<void, ConnectionError> DuckDbConnection::load_jsonl(
    const std::string& dataset, const std::string& table, std::span<const TableColumn>,
    const std::filesystem::path& file) const {
  const std::string& file_text = file.native();
  if (!platform::text::is_valid_utf8(file_text)) return query_failed("invalid path");
  return execute_sql(fmt::format("CREATE OR REPLACE TABLE {} AS SELECT * FROM read_json_auto({})",
                                 platform::sql::double_quoted_table(dataset, table),
                                 quote_doubling(file_text, '\'')));
}

std::optional<std::string> DuckDbConnection::concurrency_key() const {
  return database_file_key(path_);
}

std::unique_ptr<Connection> open_duckdb(std::string path) {
  return std::make_unique<DuckDbConnection>(std::move(path));
}

}  // namespace vesk::runtime::warehouse::duckdb
