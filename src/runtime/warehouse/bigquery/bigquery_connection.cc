/*
 * Runs queries, statements and load jobs over BigQuery's REST interface and turns the answers into
 * JSON values, rows or plain success. An operation makes one OperationLimit at its start and
 * passes it through each step, so token, request, polling and paging draw on the same remaining
 * time. Requests get their token from `bearer` and leave through `send_within`, which reports a
 * passed limit as such. If the first answer shows a job still at work, `completed_query` waits for
 * its results, while `finish` waits only for its outcome. Both give the wait a callback that
 * cancels the job, and that cancel runs under a separate limit.
 */
#include "runtime/warehouse/bigquery/bigquery_connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/http/message.h"
#include "platform/http/page_tokens.h"
#include "platform/json/json_value.h"
#include "platform/json/json_writer.h"
#include "platform/log/logger.h"
#include "platform/os/os_error.h"
#include "platform/os/read_file.h"
#include "platform/time/clock.h"
#include "runtime/warehouse/bigquery/endpoints.h"
#include "runtime/warehouse/bigquery/http_exchange.h"
#include "runtime/warehouse/bigquery/load_job.h"
#include "runtime/warehouse/bigquery/query_answer.h"
#include "runtime/warehouse/bigquery/query_request.h"
#include "runtime/warehouse/bigquery/query_results.h"
#include "runtime/warehouse/bigquery/quote.h"
#include "runtime/warehouse/poll_until_finished.h"
#include "runtime/warehouse/warehouse_http_settings.h"

namespace vesk::runtime::warehouse::bigquery {
namespace {

namespace http = platform::http;
namespace log = platform::log;

constexpr std::string_view log_target = "vesk_core::runtime::warehouse::bigquery";

std::unexpected<ConnectionError> query_failed(std::string detail) {
  return std::unexpected(ConnectionError{ConnectionError::QueryFailed{std::move(detail)}});
}

// The settings of a request that BigQuery holds open, silent, while its query runs, for the wait
// it asks for (`hold` milliseconds) up to the service's own bound: the stall limit starts after
// that wait.
http::Settings held_request_settings(const http::Settings& base, std::uint32_t hold) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  http::Settings settings = base;
  // The cast drops the fraction of a second: a hold of 5400 ms adds 5 seconds to the stall limit.
  const seconds wait = duration_cast<seconds>(std::chrono::milliseconds(hold));
  settings.stall_timeout = warehouse_stall_limit + std::min(wait, seconds(longest_service_wait));
  return settings;
}

// Takes the whole result of a send so that the two can be chained: an error passes through
// unchanged, and a body that is not JSON becomes a JSON error.
std::expected<nlohmann::json, ConnectionError> parsed(
    std::expected<std::string, ConnectionError> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto value = platform::json::parse_value(*answer);
  if (!value) return std::unexpected(json_error(value.error().to_string()));
  return std::move(*value);
}

}  // namespace

// `tokens` is kept by address, not copied, so the keeper must outlive the connection.
BigQueryConnection::BigQueryConnection(BigQueryConfig config,
                                       std::optional<subprocess::EnvMap> identity_env,
                                       const BigQueryTokens& tokens)
    : config_(std::move(config)),
      agent_(warehouse_http_settings()),
      identity_env_(std::move(identity_env)),
      tokens_(&tokens) {}

// Builds a connection from settings that are already plain values. An absent method means "oauth";
// of the named ones just "oauth" and "service-account" are taken, so "oauth-secrets", which
// from_output accepts, is refused here.
std::expected<std::unique_ptr<BigQueryConnection>, ConnectionError>
BigQueryConnection::from_resolved(const std::string& project, const std::string& dataset,
                                  const std::optional<std::string>& execution_project,
                                  const std::optional<std::string>& method,
                                  const std::optional<std::string>& keyfile,
                                  duration::Duration timeout,
                                  const subprocess::EnvMap* identity_env) {
  const std::string_view method_text = method ? std::string_view(*method) : "oauth";
  std::optional<std::string> used_keyfile;
  if (method_text == "service-account") {
    if (!keyfile) return std::unexpected(ConnectionError{ConnectionError::MissingField{"keyfile"}});
    // Copied only for this method, so a keyfile passed along with "oauth" has no effect on where
    // tokens come from.
    used_keyfile = keyfile;
  } else if (method_text != "oauth") {
    return std::unexpected(ConnectionError{ConnectionError::UnsupportedAdapter{
        fmt::format("bigquery auth method '{}'", method_text)}});
  }
  BigQueryConfig config{.project = project,
                        .dataset = dataset,
                        .keyfile = std::move(used_keyfile),
                        .execution_project = execution_project,
                        .timeout = std::move(timeout)};
  // The environment is copied, so the caller's map need not live longer than this call. A null
  // pointer means no identity environment, which is not the same as an empty map only in form:
  // both lead on to the keyfile.
  std::optional<subprocess::EnvMap> identity;
  if (identity_env != nullptr) identity = *identity_env;
  return std::make_unique<BigQueryConnection>(std::move(config), std::move(identity));
}

// Uses the agent's settings as they are, while `bearer` narrows them to the time an operation has
// left.
std::expected<std::string, ConnectionError> BigQueryConnection::access_token() const {
  // Without a limit of its own the wait always ends with an outcome.
  return *bigquery_access_token(agent_, *tokens_, {identity_env_, config_.keyfile}, {});
}

const std::string& BigQueryConnection::request_project() const {
  return config_.execution_project ? *config_.execution_project : config_.project;
}

// Gets the token for one request of an operation. A limit that has already ended is reported
// without reading any credentials file. `what` names the step in the limit's error text.
std::expected<std::string, ConnectionError> BigQueryConnection::bearer(
    const OperationLimit& limit, std::string_view what) const {
  if (limit.ended()) return std::unexpected(limit.failure(what));
  auto token = bigquery_access_token(agent_.with_settings(limit.bound(agent_.settings())), *tokens_,
                                     {identity_env_, config_.keyfile}, limit.token_wait());
  // An empty outer optional means that the wait ended before a token came, which is the limit's
  // failure. The value inside is itself an expected, so a failed exchange is returned below with
  // its own error.
  if (!token) return std::unexpected(limit.failure(what));
  return std::move(*token);
}

// Sends one request within the operation's time. `grace` goes to the interruption alone; the time
// bound put on the settings is not widened by it.
std::expected<std::string, ConnectionError> BigQueryConnection::send_within(
    const http::Request& request, const http::Settings& settings, const OperationLimit& limit,
    std::string_view what, std::chrono::milliseconds grace) const {
  if (limit.ended()) return std::unexpected(limit.failure(what));
  auto answer =
      send(agent_.with_settings(limit.bound(settings)), request, limit.interruption(grace));
  // A request cut off by the limit fails with some transport error, so the limit is asked again
  // and its failure takes that error's place. An answer that did arrive is returned even if the
  // limit has ended meanwhile.
  if (!answer && limit.ended()) return std::unexpected(limit.failure(what));
  return answer;
}

// Posts the query and returns the first answer, which may hold the results or only name a job that
// is still running. Callers have to check its progress before they use it.
std::expected<nlohmann::json, ConnectionError> BigQueryConnection::run_query(
    const std::string& sql, const OperationLimit& limit) const {
  auto token = bearer(limit, "query");
  if (!token) return std::unexpected(std::move(token.error()));
  // Measured after the token is in hand, since fetching it may have used part of the time: of 30
  // seconds, a fetch of 2 leaves 28. The request body and the stall limit are both worked out from
  // this one reading, so that they agree on how long the service may stay silent.
  const std::chrono::nanoseconds left = limit.left();
  const std::uint32_t hold = wait_ms(left);
  auto body = platform::json::write_pretty(build_query_request(config_, sql, left));
  // A body that cannot be written as JSON fails here, before anything is sent.
  if (!body) return query_failed(body.error().to_string());
  return parsed(send_within(
      http::Request{
          .method = http::Method::post,
          .url = fmt::format("{}/bigquery/v2/projects/{}/queries", bigquery_api_root,
                             request_project()),
          .headers = {{"Authorization", "Bearer " + *token},
                      {"Content-Type", "application/json; charset=utf-8"}},
          .body = std::move(*body),
      },
      held_request_settings(agent_.settings(), hold), limit, "query", first_answer_grace));
}

// Sends one GET of an operation. `url` is a function because the wait written into the address is
// known only after the token has been fetched. `held` tells whether the service may keep the
// request open for that wait; if so the stall limit is lengthened to match, otherwise the agent's
// own settings apply.
std::expected<nlohmann::json, ConnectionError> BigQueryConnection::get(
    const std::function<std::string(std::uint32_t hold)>& url, bool held,
    const OperationLimit& limit, std::string_view what) const {
  auto token = bearer(limit, what);
  if (!token) return std::unexpected(std::move(token.error()));
  // The wait asked for is the time left once the token is in hand.
  const std::uint32_t hold = wait_ms(limit.left());
  return parsed(send_within(
      http::Request{.method = http::Method::get,
                    .url = url(hold),
                    .headers = {{"Authorization", "Bearer " + *token}},
                    .body = {}},
      held ? held_request_settings(agent_.settings(), hold) : agent_.settings(), limit, what));
}

// Runs a query to its end and returns the answer that shows it finished, which is the first page
// of its results. Further pages are left to the caller.
std::expected<nlohmann::json, ConnectionError> BigQueryConnection::completed_query(
    const std::string& sql, const OperationLimit& limit) const {
  auto answer = run_query(sql, limit);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto job = job_to_wait_for(*answer, query_progress(*answer), "query");
  if (!job) return std::unexpected(std::move(job.error()));
  // No job to wait for means that the first answer is already complete.
  if (!*job) return answer;
  const JobReference& reference = **job;
  const std::string what = fmt::format("job {}", reference.job_id);
  auto finished = poll_until_finished(
      limit, what,
      [&]() -> std::expected<bool, ConnectionError> {
        // Asks without a page token, so the results start at the first page. The URL is built anew
        // for each poll, with the wait that then remains.
        auto results = get(
            [&](std::uint32_t hold) { return query_results_url(reference, std::nullopt, hold); },
            true, limit, what);
        if (!results) return std::unexpected(std::move(results.error()));
        // The results must be about this job and show it finished before they replace the first
        // answer. Both an error and "not yet" are handed to the polling loop as they are.
        auto finished = own_progress(*results, reference, query_progress);
        if (!finished || !*finished) return finished;
        *answer = std::move(*results);
        return true;
      },
      [&] { cancel(reference); });
  if (!finished) return std::unexpected(std::move(finished.error()));
  return answer;
}

// Waits until the work behind an answer is over, for callers that need only success or failure.
// The caller supplies `progress` because a query's answer and a job's answer show their state in
// different forms. If the answer leaves no job to wait for, this succeeds without a request.
std::expected<void, ConnectionError> BigQueryConnection::finish(const nlohmann::json& answer,
                                                                Progress progress,
                                                                std::string_view work,
                                                                std::string_view failure,
                                                                const OperationLimit& limit) const {
  auto job = job_to_wait_for(answer, progress, work);
  if (!job) return std::unexpected(std::move(job.error()));
  if (!*job) return {};
  const JobReference& reference = **job;
  return wait_for_job(
      [&](const std::string& url) {
        // The status address is fixed and carries no wait, so the hold is ignored and the request
        // counts as not held.
        return get([&](std::uint32_t) { return url; }, false, limit,
                   fmt::format("job {}", reference.job_id));
      },
      reference, limit, failure, [&] { cancel(reference); });
}

// Asks BigQuery to stop a job whose wait was given up. It returns nothing and only logs at debug
// level, so the error that led to the cancel stays the one the caller sees.
void BigQueryConnection::cancel(const JobReference& job) const {
  // The operation's own limit may be the reason for the cancel; under it `bearer` would refuse
  // before sending anything.
  const OperationLimit limit = OperationLimit::for_cancel();
  auto answer = bearer(limit, "cancel");
  if (answer) {
    // `answer` holds the token up to here and the response body afterwards. The header copies the
    // token while the request is built, before the assignment replaces it.
    answer = send_within(http::Request{.method = http::Method::post,
                                       .url = job_cancel_url(job),
                                       .headers = {{"Authorization", "Bearer " + *answer}},
                                       .body = {}},
                         agent_.settings(), limit, "cancel");
  }
  if (!answer) {
    log::debug(log_target, "could not cancel an abandoned BigQuery job",
               {{"job", job.job_id}, {"error", answer.error()}});
    return;
  }
  // BigQuery takes a cancel in its answer's "job", which names the job, and ends the job later;
  // any other answer says nothing of it. Either way nothing else depends on the cancel.
  auto value = platform::json::parse_value(*answer);
  // The checks run in this order because "job" can be looked up only in an object, and indexing a
  // missing key would insert a null.
  if (value && value->is_object() && value->contains("job") &&
      check_answer_about((*value)["job"], job)) {
    log::debug(log_target, "BigQuery took the cancel of an abandoned job", {{"job", job.job_id}});
    return;
  }
  log::debug(log_target, "the answer to the cancel of an abandoned BigQuery job names no such job",
             {{"job", job.job_id}});
}

std::expected<nlohmann::json, ConnectionError> BigQueryConnection::query_scalar(
    const std::string& sql) const {
  // An empty CallerLimit leaves the configured timeout as the limit this call passes on.
  return query_scalar_stoppable(sql, {});
}

std::expected<nlohmann::json, ConnectionError> BigQueryConnection::query_scalar_stoppable(
    const std::string& sql, const CallerLimit& caller) const {
  // Combines the connection's time limit with the caller's, so either can end the query and its
  // polling.
  const OperationLimit limit(operation_time_limit(config_.timeout), caller);
  auto answer = completed_query(sql, limit);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return extract_scalar_from_query_response(*answer);
}

// Reads all result pages into one list. The limit covers the query and its pages together, and a
// failure on any page fails the call, so rows are never returned in part.
std::expected<std::vector<nlohmann::json>, ConnectionError> BigQueryConnection::query_rows(
    const std::string& sql) const {
  const OperationLimit limit(operation_time_limit(config_.timeout));
  auto answer = completed_query(sql, limit);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto rows = extract_rows_from_query_response(*answer);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::optional<std::string> page_token = next_page_token(*answer);
  // A result of one page returns here, before a job reference is needed, so an answer that names
  // no job is an error only when more pages follow.
  if (!page_token) return rows;
  auto job =
      job_of(*answer, "the query has further pages and its answer names no job to read them from");
  if (!job) return std::unexpected(std::move(job.error()));
  const nlohmann::json schema = answer->value("schema", nlohmann::json());
  platform::http::PageTokens seen;
  // The first token is noted before the loop so that a later page leading back to it is caught:
  // with the tokens A, B, A, the third is refused and page A is not read twice.
  seen.first_sight(*page_token);
  while (page_token) {
    auto page = get([&](std::uint32_t hold) { return query_results_url(*job, *page_token, hold); },
                    true, limit, "query");
    if (!page) return std::unexpected(std::move(page.error()));
    // The job has finished, so nothing is left to cancel; another job's rows are not its rows,
    // and a page that does not say the job has finished shows none of them.
    auto finished = own_progress(*page, *job, query_progress);
    if (!finished) return std::unexpected(std::move(finished.error()));
    if (!*finished) return std::unexpected(not_shown_finished(*job));
    // A later page may leave the schema out: the first page's names its columns.
    if (page->is_object() && !page->contains("schema")) (*page)["schema"] = schema;
    auto more = extract_rows_from_query_response(*page);
    if (!more) return std::unexpected(std::move(more.error()));
    // The rows are moved, since `more` is dropped at the end of each turn. Appending keeps them in
    // page order.
    rows->insert(rows->end(), std::make_move_iterator(more->begin()),
                 std::make_move_iterator(more->end()));
    // An empty result ends the loop: a page without a further token is the last one.
    page_token = next_page_token(*page);
    // Results that lead back to a page they gave before would be read until the time limit.
    if (page_token && !seen.first_sight(*page_token)) {
      return std::unexpected(page_token_seen_before(*job));
    }
  }
  return rows;
}

// Runs a statement for its effect. The first answer is checked for errors before any wait, and
// `finish` then follows the job if it is still running. Result rows are not read.
std::expected<void, ConnectionError> BigQueryConnection::execute_sql(const std::string& sql) const {
  const OperationLimit limit(operation_time_limit(config_.timeout));
  auto answer = run_query(sql, limit);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (auto checked = check_dml_response(*answer); !checked) return checked;
  return finish(*answer, query_progress(*answer), "query", "execute_sql error", limit);
}

// Loads a file of JSON lines into a table with one multipart upload. The limit starts before the
// token is fetched and the file is read, so both count against it. The token comes first, so
// failed authentication is reported before an unreadable file.
std::expected<void, ConnectionError> BigQueryConnection::load_jsonl(
    const std::string& dataset, const std::string& table, std::span<const TableColumn> columns,
    const std::filesystem::path& file) const {
  const OperationLimit limit(operation_time_limit(config_.timeout));
  auto token = bearer(limit, "load");
  if (!token) return std::unexpected(std::move(token.error()));
  // The file is read whole and then placed in the request body, so the memory needed grows with
  // its size.
  auto rows = platform::os::read_file(file);
  if (!rows) {
    return query_failed(
        fmt::format("cannot read JSONL file: {}", platform::os::os_error_text(rows.error())));
  }
  // Built after the file has been read, so that the time left which it is given no longer includes
  // the read.
  auto configuration = load_configuration(config_, dataset, table, columns, limit.left());
  if (!configuration) return query_failed(std::move(configuration.error()));
  // Kept in one variable because the header and the body must name the same boundary; a receiver
  // could not split the parts otherwise. It is derived from the current time in nanoseconds.
  const std::string boundary =
      multipart_boundary(platform::time::epoch_nanos(platform::time::system_clock().now()));
  auto answer = send_within(
      http::Request{
          .method = http::Method::post,
          .url = fmt::format("{}/upload/bigquery/v2/projects/{}/jobs?uploadType=multipart",
                             bigquery_api_root, request_project()),
          .headers = {{"Authorization", "Bearer " + *token},
                      {"Content-Type", fmt::format("multipart/related; boundary={}", boundary)}},
          .body = multipart_body(boundary, *configuration, *rows),
      },
      agent_.settings(), limit, "load", first_answer_grace);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto job = read_load_job_response(*answer);
  if (!job) return std::unexpected(json_error(job.error().to_string()));
  // Two levels of result: the outer one fails when the answer cannot be read, and the inner one,
  // when set, holds the error text of a load that BigQuery reported as failed.
  if (*job) return query_failed(fmt::format("load job failed: {}", **job));
  // The answer was read as a record above; whether its job still runs is read from it as a value.
  auto value = platform::json::parse_value(*answer);
  if (!value) return std::unexpected(json_error(value.error().to_string()));
  // The upload's answer describes a job, not query results, so its state is read with
  // `job_progress`.
  return finish(*value, job_progress(*value), "load", "load job failed", limit);
}

// Only builds the SQL text and sends nothing. With a column, freshness is the column's greatest
// value; without one, it is the latest modification time among the table's partitions, taken from
// the dataset's metadata.
std::expected<std::string, ConnectionError> BigQueryConnection::freshness_sql(
    const std::string& table, const std::optional<std::string>& column) const {
  if (column) {
    return fmt::format("SELECT MAX({}) FROM {}", quote_identifier(*column),
                       quote_identifier(table));
  }
  // BigQuery's table names hold no dot, so the last part is the table and what comes before it
  // the dataset, with its project when there is one.
  if (std::ranges::count(table, '.') > 2) {
    return query_failed(
        fmt::format("invalid BigQuery table name '{}': more than three parts", table));
  }
  // Splitting at the last dot, "p.d.t" gives the dataset "p.d" and the name "t", and "d.t" gives
  // "d" and "t". A bare "t" takes the configured dataset.
  const std::size_t dot = table.rfind('.');
  // The cut is made on a string_view because std::string::substr would return a temporary, and the
  // view would dangle once it was gone.
  const std::string_view dataset = dot == std::string::npos
                                       ? std::string_view(config_.dataset)
                                       : std::string_view(table).substr(0, dot);
  const std::string_view name =
      dot == std::string::npos ? std::string_view(table) : std::string_view(table).substr(dot + 1);
  // The dataset is part of a path and is quoted as an identifier; the table name is compared with
  // a column's value and is quoted as a string.
  return fmt::format(
      "SELECT MAX(last_modified_time) FROM {}.INFORMATION_SCHEMA.PARTITIONS WHERE table_name = {}",
      quote_identifier(dataset), quote_string(name));
}

// Checks the settings and builds the connection without sending a request or reading credentials,
// so a bad keyfile shows only when a token is first needed.
std::expected<std::unique_ptr<Connection>, ConnectionError> open_bigquery_output(
    const dbt_profile::AdapterConfig& output) {
  auto config = BigQueryConfig::from_output(output);
  if (!config) return std::unexpected(std::move(config.error()));
  return std::make_unique<BigQueryConnection>(std::move(*config));
}

}  // namespace vesk::runtime::warehouse::bigquery
