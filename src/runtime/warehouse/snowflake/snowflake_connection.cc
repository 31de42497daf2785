#include "runtime/warehouse/snowflake/snowflake_connection.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/http/message.h"
#include "platform/http/url_encoding.h"
#include "platform/json/json_writer.h"
#include "platform/log/logger.h"
#include "platform/os/os_error.h"
#include "platform/os/read_file.h"
#include "platform/text/lossy_utf8.h"
#include "platform/time/clock.h"
#include "runtime/warehouse/poll_until_finished.h"
#include "runtime/warehouse/snowflake/freshness_query.h"
#include "runtime/warehouse/snowflake/identifier.h"
#include "runtime/warehouse/snowflake/key_pair_token.h"
#include "runtime/warehouse/snowflake/staging_load.h"
#include "runtime/warehouse/warehouse_http_settings.h"

namespace vesk::runtime::warehouse::snowflake {
namespace {

namespace http = platform::http;
namespace log = platform::log;

constexpr std::string_view log_target = "vesk_core::runtime::warehouse::snowflake";

std::unexpected<ConnectionError> query_failed(std::string detail) {
  return std::unexpected(ConnectionError{ConnectionError::QueryFailed{std::move(detail)}});
}

std::unexpected<ConnectionError> unreadable_answer(const std::string& description) {
  return query_failed(fmt::format("failed to parse Snowflake response: {}", description));
}

std::unexpected<ConnectionError> statement_failed(const StatementResponse& answer) {
  return query_failed(
      fmt::format("Snowflake error {}: {}", answer.code.value_or(""), answer.message.value_or("")));
}

// A failing answer's body read as a statement's status (a QueryStatus or QueryFailureStatus);
// none for any other body, a gateway's page or a front's own error among them.
std::optional<StatementResponse> failing_status(const http::Response& response) {
  auto status = read_statement_response(response.body);
  if (!status) return std::nullopt;
  return std::move(*status);
}

// The failure an error status stands for. With an error status the service gives its own
// account of a statement, a QueryStatus or QueryFailureStatus that names the statement, whose code
// and message are the only account of what went wrong; a statement that failed (a name it does not
// know, a syntax error) is answered 422 with one, so there a code is enough. Any other body (a
// login refused, a busy front) is reported by the status's number.
std::unexpected<ConnectionError> refused(long status,
                                         const std::optional<StatementResponse>& body) {
  if (body && body->code && (body->statement_handle || status == 422)) {
    return statement_failed(*body);
  }
  return std::unexpected(ConnectionError{
      ConnectionError::Http{http::HttpError{http::HttpError::Status{status}}.to_string()}});
}

// The failure of an answer to a request about the statement `asked` (a poll, a partition) that is
// not that statement's own: it names `named`, another statement, or none. Whatever it says, it
// says nothing of `asked`, so no limit is claimed for it.
std::unexpected<ConnectionError> not_its_answer(std::string_view asked, long status,
                                                const std::optional<std::string>& named) {
  if (!named) {
    return query_failed(
        fmt::format("the answer for statement {} (status {}) names no statement", asked, status));
  }
  return query_failed(fmt::format(
      "the answer for statement {} (status {}) names statement {} instead", asked, status, *named));
}

// The failure of a finished answer that does not account for its statement
// (accounts_for_statement): `{}`, rows alone, a handle alone. It shows nothing done, so nothing
// may be taken from it. `named`: the statement it is about, when known.
std::unexpected<ConnectionError> shows_no_result(const std::optional<std::string>& named,
                                                 long status) {
  const std::string about =
      named ? fmt::format("the answer for statement {}", *named) : "the answer to the statement";
  return query_failed(fmt::format(
      "{} (status {}) shows no result: it holds no code and no result set", about, status));
}

// The failure of an answer that should carry rows of a result (a partition: the first, in the
// statement's answer, or a later one) and holds no "data": it shows no rows, not zero rows.
std::unexpected<ConnectionError> holds_no_data(std::size_t partition,
                                               const std::optional<std::string>& named,
                                               long status) {
  return query_failed(fmt::format("partition {} of the result{} (status {}) holds no data",
                                  partition, named ? fmt::format(" of statement {}", *named) : "",
                                  status));
}

// Adds to the text of `error`, a failing answer to a request about the statement `asked` that
// does not name it, which statement the answer was for.
void about_statement(ConnectionError& error, std::string_view asked) {
  std::visit(
      [asked](auto& variant) {
        if constexpr (requires { variant.detail; }) {
          variant.detail += fmt::format(" (the answer for statement {})", asked);
        }
      },
      error.variant);
}

// Partitions after the first of a result may come compressed. Error statuses are read here, not
// by the client, for the reason a 422 carries.
http::Settings snowflake_http_settings() {
  http::Settings settings = warehouse_http_settings();
  settings.accept_compressed = true;
  settings.fail_on_status = false;
  return settings;
}

// Each row as an object of the columns' names paired with its values, up to the shorter of the
// two; a later column of the same name replaces an earlier one.
void append_rows(const std::vector<std::string>& columns,
                 std::vector<std::vector<nlohmann::json>>& rows, std::vector<nlohmann::json>& out) {
  for (std::vector<nlohmann::json>& values : rows) {
    nlohmann::json object = nlohmann::json::object();
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
      object[columns[i]] = std::move(values[i]);
    }
    out.push_back(std::move(object));
  }
}

}  // namespace

SnowflakeConnection::SnowflakeConnection(SnowflakeConfig config)
    : config_(std::move(config)), agent_(snowflake_http_settings()) {}

std::string SnowflakeConnection::statements_url() const {
  return fmt::format("https://{}.{}/api/v2/statements", config_.account, snowflake_domain);
}

std::string SnowflakeConnection::statement_url(std::string_view handle) const {
  return statements_url() + "/" + http::percent_encode(handle);
}

std::expected<http::Response, ConnectionError> SnowflakeConnection::send(
    http::Method method, std::string url, std::string body, const http::Client& agent,
    const http::Interruption& interruption) const {
  auto token = key_pair_token(config_.account, config_.user, config_.private_key_path,
                              platform::time::epoch_seconds(platform::time::system_clock().now()));
  if (!token) return std::unexpected(std::move(token.error()));
  std::vector<http::Header> headers = {{"Authorization", "Bearer " + *token}};
  if (method == http::Method::post) headers.push_back({"Content-Type", "application/json"});
  headers.push_back({"Accept", "application/json"});
  headers.push_back({"X-Snowflake-Authorization-Token-Type", "KEYPAIR_JWT"});
  auto response = agent.send(http::Request{.method = method,
                                           .url = std::move(url),
                                           .headers = std::move(headers),
                                           .body = std::move(body)},
                             interruption);
  if (!response) {
    const http::HttpError& error = response.error();
    // A body cut off at the limit cannot be read as an answer.
    if (std::holds_alternative<http::HttpError::BodyTooLarge>(error.variant)) {
      return unreadable_answer(error.to_string());
    }
    return std::unexpected(ConnectionError{ConnectionError::Http{error.to_string()}});
  }
  return std::move(*response);
}

std::expected<StatementAnswer, ConnectionError> SnowflakeConnection::exchange(
    http::Method method, std::string url, std::string body, const OperationLimit& limit,
    std::string_view what, std::chrono::milliseconds grace, const Asked& asked, bool* ended) const {
  if (ended != nullptr) *ended = false;
  if (limit.ended()) return std::unexpected(limit.failure(what));
  auto response =
      send(method, std::move(url), std::move(body),
           agent_.with_settings(limit.bound(agent_.settings())), limit.interruption(grace));
  if (!response) {
    if (limit.ended()) return std::unexpected(limit.failure(what));
    return std::unexpected(std::move(response.error()));
  }
  if (http::is_failing_status(response->status)) {
    const std::optional<StatementResponse> status = failing_status(*response);
    const std::optional<std::string> named = status ? status->statement_handle : std::nullopt;
    // Another statement's account says nothing of the one asked about, which may still run.
    if (!asked.handle.empty() && named && *named != asked.handle) {
      return not_its_answer(asked.handle, response->status, named);
    }
    // The service's own account that the statement is over: ended at its timeout (408) or failed
    // (422), naming it. Only that leaves nothing to cancel.
    const bool over = named && (response->status == 408 || response->status == 422);
    if (ended != nullptr) *ended = over;
    // The service ended the statement at the timeout it was sent, the time left, and cancelled
    // it: the limit was reached, whatever our clock says.
    if (over && response->status == 408) {
      return std::unexpected(limit.failure(fmt::format("statement {}", *named)));
    }
    auto failure = refused(response->status, status);
    // A failing answer that names no statement (a gateway's page, a front's refusal) says what
    // came, and the error says which statement it answered for.
    if (!asked.handle.empty() && !named) about_statement(failure.error(), asked.handle);
    return failure;
  }
  auto answer = read_statement_response(response->body);
  if (!answer) return unreadable_answer(answer.error().to_string());
  if (!asked.handle.empty() && answer->statement_handle != asked.handle &&
      (answer->statement_handle || asked.named)) {
    return not_its_answer(asked.handle, response->status, answer->statement_handle);
  }
  return StatementAnswer{.status = response->status, .body = std::move(*answer)};
}

std::expected<StatementAnswer, ConnectionError> SnowflakeConnection::execute_statement_sync(
    const std::string& sql, const OperationLimit& limit, bool utc_session) const {
  if (limit.ended()) return std::unexpected(limit.failure("statement"));
  // Text that is not UTF-8 cannot be written as JSON; the service would not take it either.
  auto request =
      build_statement_request(config_, sql, statement_timeout(limit.left()), utc_session);
  if (!request) return std::unexpected(std::move(request.error()));
  auto body = platform::json::write_pretty(*request);
  if (!body) return query_failed(body.error().to_string());
  return exchange(http::Method::post, statements_url(), std::move(*body), limit, "statement",
                  first_answer_grace, {}, nullptr);
}

std::expected<StatementAnswer, ConnectionError> SnowflakeConnection::wait_for(
    const std::string& handle, const OperationLimit& limit) const {
  const std::string url = statement_url(handle);
  const std::string what = fmt::format("statement {}", handle);
  StatementAnswer last;
  bool ended = false;
  auto finished = poll_until_finished(
      limit, what,
      [&]() -> std::expected<bool, ConnectionError> {
        auto answer = exchange(http::Method::get, url, "", limit, what, {},
                               {.handle = handle, .named = true}, &ended);
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (still_running(*answer)) return false;
        // An answer that shows no outcome leaves the statement unaccounted for: it may still
        // run, and is cancelled.
        if (!accounts_for_statement(answer->body)) return shows_no_result(handle, answer->status);
        last = std::move(*answer);
        return true;
      },
      [&] {
        if (!ended) cancel(handle);
      });
  if (!finished) return std::unexpected(std::move(finished.error()));
  return last;
}

void SnowflakeConnection::cancel(const std::string& handle) const {
  const OperationLimit limit = OperationLimit::for_cancel();
  auto answer = send(http::Method::post, statement_url(handle) + "/cancel", "",
                     agent_.with_settings(limit.bound(agent_.settings())), limit.interruption());
  // The agent reads error statuses itself (refused), so a refusal of the cancel is told here.
  if (answer && http::is_failing_status(answer->status)) {
    answer = refused(answer->status, failing_status(*answer));
  }
  if (!answer) {
    log::debug(log_target, "could not cancel an abandoned Snowflake statement",
               {{"statement", handle}, {"error", answer.error()}});
    return;
  }
  // The service's account of a cancel it carried out names the statement; any other answer says
  // nothing of it. Either way nothing else depends on the cancel.
  const auto account = read_statement_response(answer->body);
  if (account && account->statement_handle == handle) {
    log::debug(log_target, "cancelled an abandoned Snowflake statement", {{"statement", handle}});
    return;
  }
  log::debug(log_target,
             "the answer to the cancel of an abandoned Snowflake statement names no "
             "such statement",
             {{"statement", handle}, {"status", answer->status}});
}

std::expected<StatementResult, ConnectionError> SnowflakeConnection::run_statement(
    const std::string& sql, bool utc_session, const OperationLimit& limit) const {
  auto answer = execute_statement_sync(sql, limit, utc_session);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (still_running(*answer)) {
    if (!answer->body.statement_handle) {
      return query_failed(
          "the statement has not finished and its answer names no statement to wait for");
    }
    const std::string handle = *answer->body.statement_handle;
    // The wait holds every poll's answer to account, so that one showing no outcome ends it
    // within the limit, the statement cancelled.
    answer = wait_for(handle, limit);
    if (!answer) return std::unexpected(std::move(answer.error()));
  } else if (!accounts_for_statement(answer->body)) {
    // A statement the answer names without its outcome may still run.
    const std::optional<std::string>& handle = answer->body.statement_handle;
    if (handle) cancel(*handle);
    return shows_no_result(handle, answer->status);
  }
  // The final answer accounts for its statement, and its code says how the statement ended: rows
  // under any code but success's are no result (a condition would read them as ready).
  const std::optional<std::string>& code = answer->body.code;
  if (code && *code != code_success) return statement_failed(answer->body);
  return StatementResult{.status = answer->status, .body = std::move(answer->body)};
}

std::expected<void, ConnectionError> SnowflakeConnection::execute_sql(
    const std::string& sql) const {
  const OperationLimit limit(operation_time_limit(config_.timeout));
  return execute_within(sql, limit);
}

std::expected<void, ConnectionError> SnowflakeConnection::execute_within(
    const std::string& sql, const OperationLimit& limit) const {
  auto result = run_statement(sql, false, limit);
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

std::expected<nlohmann::json, ConnectionError> SnowflakeConnection::query_scalar(
    const std::string& sql) const {
  return query_scalar_stoppable(sql, {});
}

std::expected<nlohmann::json, ConnectionError> SnowflakeConnection::query_scalar_stoppable(
    const std::string& sql, const CallerLimit& caller) const {
  const OperationLimit limit(operation_time_limit(config_.timeout), caller);
  auto result = run_statement(sql, is_freshness_query(sql), limit);
  if (!result) return std::unexpected(std::move(result.error()));
  std::optional<std::vector<std::vector<nlohmann::json>>>& data = result->body.data;
  if (!data || data->empty() || data->front().empty()) {
    return query_failed("query returned no rows");
  }
  return std::move(data->front().front());
}

std::expected<std::vector<nlohmann::json>, ConnectionError> SnowflakeConnection::query_rows(
    const std::string& sql) const {
  const OperationLimit limit(operation_time_limit(config_.timeout));
  auto result = run_statement(sql, is_freshness_query(sql), limit);
  if (!result) return std::unexpected(std::move(result.error()));
  const std::optional<std::string>& handle = result->body.statement_handle;
  if (!result->body.data) return holds_no_data(0, handle, result->status);
  const ResultMetadata metadata = result->body.metadata.value_or(ResultMetadata{});
  std::vector<nlohmann::json> rows;
  append_rows(metadata.columns, *result->body.data, rows);
  if (metadata.partitions > 1 && !handle) {
    return query_failed("the result has further partitions and its answer names no statement");
  }
  // The statement has succeeded: the partitions after the first carry its rows alone.
  for (std::size_t partition = 1; partition < metadata.partitions; ++partition) {
    auto part = exchange(http::Method::get,
                         fmt::format("{}?partition={}", statement_url(*handle), partition), "",
                         limit, "statement", {}, {.handle = *handle, .named = false}, nullptr);
    if (!part) return std::unexpected(std::move(part.error()));
    if (!part->body.data) return holds_no_data(partition, handle, part->status);
    append_rows(metadata.columns, *part->body.data, rows);
  }
  return rows;
}

std::expected<std::string, ConnectionError> SnowflakeConnection::freshness_sql(
    const std::string& table, const std::optional<std::string>& column) const {
  if (column) return column_freshness_sql(table, *column);
  return metadata_freshness_sql(config_.database, config_.schema, table);
}

std::expected<void, ConnectionError> SnowflakeConnection::load_jsonl(
    const std::string& dataset, const std::string& table, std::span<const TableColumn>,
    const std::filesystem::path& file) const {
  auto text = platform::os::read_file(file);
  if (!text) {
    return query_failed(
        fmt::format("cannot read JSONL file: {}", platform::os::os_error_text(text.error())));
  }
  if (!platform::text::is_valid_utf8(*text)) {
    return query_failed("cannot read JSONL file: file is not valid UTF-8");
  }
  // Resolved before the empty-file return, so a schema that is no name fails every load alike.
  auto schema = resolve_name(dataset.empty() ? config_.schema : dataset, "schema");
  if (!schema) return std::unexpected(std::move(schema.error()));
  const std::vector<std::string_view> lines = jsonl_lines(*text);
  if (lines.empty()) return {};
  // One limit for the whole load, from its start.
  const OperationLimit limit(operation_time_limit(config_.timeout));
  if (auto created = execute_within(build_create_staging_sql(*schema, table), limit); !created) {
    return created;
  }
  for (const std::string& insert : build_insert_statements(*schema, table, lines)) {
    if (auto inserted = execute_within(insert, limit); !inserted) return inserted;
  }
  return {};
}

std::expected<std::unique_ptr<Connection>, ConnectionError> open_snowflake_output(
    const dbt_profile::AdapterConfig& output) {
  auto config = SnowflakeConfig::from_output(output.fields);
  if (!config) return std::unexpected(std::move(config.error()));
  return std::make_unique<SnowflakeConnection>(std::move(*config));
}

}  // namespace vesk::runtime::warehouse::snowflake
