#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/message.h"
#include "runtime/duration/duration.h"
#include "runtime/subprocess/env_map.h"
#include "runtime/warehouse/bigquery/access_token.h"
#include "runtime/warehouse/bigquery/bigquery_config.h"
#include "runtime/warehouse/bigquery/job_wait.h"
#include "runtime/warehouse/bigquery/sql_dialect.h"
#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/operation_limit.h"
#include "runtime/warehouse/table_column.h"

namespace vesk::runtime::warehouse::bigquery {

// A BigQuery dataset reached through the BigQuery REST interface over HTTPS. Every request
// carries an OAuth 2.0 access token of the connection's credentials, kept by `tokens` (the
// process's, access_token.h) while it lasts, and goes out with the connection's HTTP client,
// whose open connections the requests share. The client must connect within 10 seconds and fails
// a request that moves no byte for a minute (warehouse_http_settings.h; a request that BigQuery
// holds while its query runs gets that minute on top of the wait it asks for).
//
// Time limits: each operation (query, statement, load) has the connection's timeout, an hour
// without one, counted from its start (OperationLimit): every request that BigQuery may hold
// ("queries", "getQueryResults", pages included) asks for a wait ("timeoutMs") of the time left,
// every request that starts a job ("queries", the load's upload) hands BigQuery the time left as
// the job's own limit ("jobTimeoutMs"), every request (a token's included) is bounded to end a
// second after the time left, and no request starts once it has passed. A stop or an interrupt
// ends every request under way, a token's included, within about a second. A job that the
// operation gives up on while it may still run (its time ran out, it was abandoned by its
// caller's stop or deadline or the host's interrupt, or a poll of it failed) is cancelled (POST
// ".../jobs/{job}/cancel" with its location), best effort, within cancel_limit for the whole
// cancel, which an interrupt ends at once; a cancel that fails, or whose answer's "job" does not
// name the job, is logged at DEBUG and changes nothing else (BigQuery ends a job it took a cancel
// for later, and its "jobTimeoutMs" ends it anyway). A job that BigQuery has not named yet cannot
// be cancelled (its "jobTimeoutMs" ends it): a stop lets an answer on its way arrive for two
// seconds first.
//
// An answer counts only on proof (job_wait.h): a query is done once an answer says "jobComplete"
// true, a job (a statement's, a load's) once its "status"."state" is "DONE" without an
// "errorResult", each answer naming its job. A first answer that names its job without showing
// it finished is waited for; one that names no job (`{}` among them) fails the operation; a
// poll's answer that shows neither state fails it too, the job cancelled.
//
// Once a job's id is known, an answer about it ("getQueryResults", "jobs.get", a page) is its own
// only when its "jobReference" names it (check_answer_about: the id, and the location where both
// give one). Any other answer, about another job or none, fails the operation, so that another
// job's rows or completion are never taken for its own; to a poll it is a failed poll, and the
// job, which may still run, is cancelled.
//
// Errors come back as ConnectionError values; a failed operation leaves the connection usable.
// The object holds only its settings, the client and the borrowed token keeper, so overlapping
// operations from several threads are safe.
class BigQueryConnection final : public Connection {
 public:
  // A connection on `config` with a new HTTP client; its tokens are kept by `tokens`, which must
  // outlive the connection.
  explicit BigQueryConnection(BigQueryConfig config,
                              std::optional<subprocess::EnvMap> identity_env = std::nullopt,
                              const BigQueryTokens& tokens = shared_bigquery_tokens());

  // The connection of a compiled connection. An absent method means "oauth", which drops any
  // keyfile; "service-account" needs the keyfile (MissingField "keyfile"); any other method,
  // "oauth-secrets" included, fails with UnsupportedAdapter "bigquery auth method '{}'".
  // `identity_env`, when given, is copied.
  static std::expected<std::unique_ptr<BigQueryConnection>, ConnectionError> from_resolved(
      const std::string& project, const std::string& dataset,
      const std::optional<std::string>& execution_project, const std::optional<std::string>& method,
      const std::optional<std::string>& keyfile, duration::Duration timeout,
      const subprocess::EnvMap* identity_env);

  const BigQueryConfig& config() const { return config_; }
  const std::optional<subprocess::EnvMap>& identity_env() const { return identity_env_; }

  // An access token with the BigQuery scope (bigquery_access_token with the connection's
  // credentials), waited for without a limit. Blocking.
  std::expected<std::string, ConnectionError> access_token() const;

  // One "queries" request, read once the query has finished (completed_query); the first cell of
  // the first row as received (numbers arrive as text), QueryFailed "query returned no rows"
  // without one (a finished query's answer without "rows" holds none).
  std::expected<nlohmann::json, ConnectionError> query_scalar(
      const std::string& sql) const override;
  // query_scalar within the caller's limit too.
  std::expected<nlohmann::json, ConnectionError> query_scalar_stoppable(
      const std::string& sql, const CallerLimit& caller) const override;
  // With a column: "SELECT MAX(`{column}`) FROM `{table}`", the table quoted whole. Without one:
  // the latest "last_modified_time" of the table's partitions in "INFORMATION_SCHEMA.PARTITIONS"
  // of the dataset before the table text's last '.' (`dataset` or `project.dataset`, quoted whole;
  // the connection's dataset when there is no '.'), compared with the table name after it. Names
  // are escaped (quote.h). Fails only without a column, for a table text of more than three parts
  // (QueryFailed "invalid BigQuery table name '{table}': more than three parts").
  std::expected<std::string, ConnectionError> freshness_sql(
      const std::string& table, const std::optional<std::string>& column) const override;
  const SqlDialect& sql_dialect() const override { return dialect(); }
  // One "queries" request; fails with the first error the answer reports. Succeeds when the
  // answer says "jobComplete" true and names its job; when it names its job without saying it
  // has finished, waits for the job to finish (finish) within the time left, and fails with the
  // job's error result; a poll's answer about another job, or none, or one without the job's
  // state, fails the call and the job is cancelled. An answer that names no job (`{}` among
  // them) fails (job_to_wait_for).
  std::expected<void, ConnectionError> execute_sql(const std::string& sql) const override;
  // One multipart upload of the whole file into `dataset`.`table` of the configured project,
  // replacing the table's rows and layout ("WRITE_TRUNCATE"): its columns are `columns`, in
  // their order and with their BigQuery types (load_configuration), never detected from the rows.
  // The token is obtained before the file is read (QueryFailed "cannot read JSONL file: {}").
  // Fails with QueryFailed "load job failed: {}" for the job's error result. Succeeds when the
  // answer (the job resource) says "status"."state" "DONE" and names its job; when it names its job
  // without that (running, or no state at all), waits for it as execute_sql does; an answer that
  // names no job (`{}` among them) fails (job_to_wait_for).
  std::expected<void, ConnectionError> load_jsonl(const std::string& dataset,
                                                  const std::string& table,
                                                  std::span<const TableColumn> columns,
                                                  const std::filesystem::path& file) const override;
  // One "queries" request, read once the query has finished (completed_query); each row as an
  // object of its columns (query_answer.h), the rows of every page in order: while an answer
  // names a "pageToken", the next page is asked for with "getQueryResults" (query_results.h). A
  // page that is not the job's own (check_answer_about), that does not say "jobComplete" true
  // (not_shown_finished), or that names a "pageToken" the results gave before
  // (page_token_seen_before), fails the call; the job has finished, so nothing is cancelled. A
  // page without "rows" holds none.
  std::expected<std::vector<nlohmann::json>, ConnectionError> query_rows(
      const std::string& sql) const override;

 private:
  // The project of request paths: the execution project when set, else the project.
  const std::string& request_project() const;
  // The token for one request of an operation; limit.failure(what) once its time has run out.
  std::expected<std::string, ConnectionError> bearer(const OperationLimit& limit,
                                                     std::string_view what) const;
  // Sends one request of an operation with `settings` bounded to its time left; the answer's
  // body. An answer on its way when the operation is abandoned is read for `grace` more. A
  // failure once the time has run out or the operation was abandoned is limit.failure(what).
  std::expected<std::string, ConnectionError> send_within(
      const platform::http::Request& request, const platform::http::Settings& settings,
      const OperationLimit& limit, std::string_view what,
      std::chrono::milliseconds grace = std::chrono::milliseconds::zero()) const;
  // The answer of one "queries" request, parsed into a value; it asks for a wait of the time left.
  std::expected<nlohmann::json, ConnectionError> run_query(const std::string& sql,
                                                           const OperationLimit& limit) const;
  // GETs `url` of the wait it may ask BigQuery for (wait_ms of the time left once the token is
  // in hand) with the token; the answer parsed into a value. `held`: whether BigQuery holds the
  // request for that wait.
  std::expected<nlohmann::json, ConnectionError> get(
      const std::function<std::string(std::uint32_t hold)>& url, bool held,
      const OperationLimit& limit, std::string_view what) const;
  // The "queries" answer of `sql` when it says "jobComplete" true and names its job, or, when it
  // names its job without saying so ("jobComplete" false, or absent), the first
  // "getQueryResults" answer that says "jobComplete" true, polled with the job's location
  // (poll_until_finished) within the limit; limit.failure("job {}") after it, the job cancelled.
  // A poll answered by anything but the job's own answer (check_answer_about; `{}` among them),
  // or by one without "jobComplete" (not_shown_finished), fails with its QueryFailed, the job
  // cancelled. A first answer that names no job fails (job_to_wait_for).
  std::expected<nlohmann::json, ConnectionError> completed_query(const std::string& sql,
                                                                 const OperationLimit& limit) const;
  // Success once the first answer to the `work` ("query", "load") shows it finished and names
  // its job; otherwise waits for the job that it names without showing it finished (`progress`
  // running or unsaid) within the limit (wait_for_job, whose polls take only the job's own
  // answer, and only one that shows its state), a job left running cancelled. An answer that
  // names no job fails (job_to_wait_for).
  std::expected<void, ConnectionError> finish(const nlohmann::json& answer, Progress progress,
                                              std::string_view work, std::string_view failure,
                                              const OperationLimit& limit) const;
  // Asks BigQuery to cancel `job`, best effort, within OperationLimit::for_cancel (cancel_limit
  // for the whole of it, the token included, whatever the operation's limit; ended at once by an
  // interrupt of the host); any failure is logged at DEBUG and dropped.
  void cancel(const JobReference& job) const;

  BigQueryConfig config_;
  platform::http::Client agent_;
  std::optional<subprocess::EnvMap> identity_env_;
  const BigQueryTokens* tokens_;  // not owned; outlives the connection
};

// The client that a dbt output of type "bigquery" names (BigQueryConfig::from_output), without
// an identity environment.
std::expected<std::unique_ptr<Connection>, ConnectionError> open_bigquery_output(
    const dbt_profile::AdapterConfig& output);

}  // namespace vesk::runtime::warehouse::bigquery
