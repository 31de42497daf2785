#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.h"
#include "runtime/duration/duration.h"
#include "runtime/subprocess/env_map.h"
#include "runtime/warehouse/bigquery/bigquery_config.h"
#include "runtime/warehouse/bigquery/sql_dialect.h"
#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/connection_error.h"

namespace vesk::runtime::warehouse::bigquery {

// A BigQuery dataset reached through the BigQuery REST interface over HTTPS. Every request first
// obtains a fresh OAuth 2.0 access token (nothing is cached: credential files are read and the
// token exchanged anew each time), then sends one request with the connection's HTTP client,
// whose open connections the requests share. The client must connect within 10 seconds and fails
// a request that moves no byte for a minute (warehouse_http_settings.h; the "queries" request,
// which BigQuery holds open while the query runs, gets that minute on top of the wait it asks
// for); a query hands the connection's timeout to BigQuery. Errors come back as ConnectionError
// values; a failed operation leaves the connection usable. The object holds only its settings and
// the client, so overlapping operations from several threads are safe.
class BigQueryConnection final : public Connection {
 public:
  // A connection on `config` with a new HTTP client and no identity environment.
  explicit BigQueryConnection(BigQueryConfig config,
                              std::optional<subprocess::EnvMap> identity_env = std::nullopt);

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

  // A fresh access token with the BigQuery scope, from the first of: the file that the identity
  // environment's "GOOGLE_APPLICATION_CREDENTIALS" names (its "${NAME}" references expanded),
  // read as application-default credentials; the keyfile, read as a service-account key
  // (AuthFailed "cannot read keyfile: {}", "cannot parse keyfile: {}"); the application-default
  // credentials file ".config/gcloud/application_default_credentials.json" under the home
  // directory ("." without one). The process's own "GOOGLE_APPLICATION_CREDENTIALS" is not read.
  // Paths are used as written. Blocking.
  std::expected<std::string, ConnectionError> access_token() const;

  // One "queries" request, read once the query has finished (completed_query); the first cell of
  // the first row as received (numbers arrive as text), QueryFailed "query returned no rows"
  // without one.
  std::expected<nlohmann::json, ConnectionError> query_scalar(
      const std::string& sql) const override;
  // query_scalar that stops waiting for an unfinished query once `stop` is requested (QueryFailed
  // "query stopped before it finished").
  std::expected<nlohmann::json, ConnectionError> query_scalar_stoppable(
      const std::string& sql, std::stop_token stop) const override;
  // With a column: "SELECT MAX(`{column}`) FROM `{table}`", the table quoted whole. Without one:
  // the latest "last_modified_time" of the table's partitions in "INFORMATION_SCHEMA.PARTITIONS"
  // of the dataset before the table text's first '.' (the connection's dataset when it has
  // none), compared with the table name after it. Names are escaped (quote.h). Never fails.
  std::expected<std::string, ConnectionError> freshness_sql(
      const std::string& table, const std::optional<std::string>& column) const override;
  const SqlDialect& sql_dialect() const override { return dialect(); }
  // One "queries" request; fails with the first error the answer reports. When the answer says
  // the statement is still running, waits for its job to finish (job_wait.h) within the timeout,
  // an hour without one, and fails with the job's error result.
  std::expected<void, ConnectionError> execute_sql(const std::string& sql) const override;
  // One multipart upload of the whole file into `dataset`.`table` of the configured project,
  // replacing the table's rows ("WRITE_TRUNCATE", columns detected). The token is obtained before
  // the file is read (QueryFailed "cannot read JSONL file: {}"). Fails with QueryFailed "load job
  // failed: {}" for the job's error result; when the job has not finished, waits for it as
  // execute_sql does.
  std::expected<void, ConnectionError> load_jsonl(const std::string& dataset,
                                                  const std::string& table,
                                                  const std::filesystem::path& file) const override;
  // One "queries" request, read once the query has finished (completed_query); each row as an
  // object of its columns (query_answer.h), the rows of every page in order: while an answer
  // names a "pageToken", the next page is asked for with "getQueryResults" (query_results.h).
  std::expected<std::vector<nlohmann::json>, ConnectionError> query_rows(
      const std::string& sql) const override;

 private:
  // The project of request paths: the execution project when set, else the project.
  const std::string& request_project() const;
  // POSTs `body` to `url` with the token; the answer's body.
  std::expected<std::string, ConnectionError> post(std::string url, const std::string& token,
                                                   std::string content_type,
                                                   std::string body) const;
  // The answer of one "queries" request, parsed into a value.
  std::expected<nlohmann::json, ConnectionError> run_query(const std::string& sql) const;
  // GETs `url` with a fresh token; the answer parsed into a value.
  std::expected<nlohmann::json, ConnectionError> get(std::string url) const;
  // The "queries" answer of `sql`, or, when it says the query has not finished ("jobComplete"
  // false), the first "getQueryResults" answer that says it has: polled with the job's location
  // after pauses growing from a quarter of a second to 5 seconds, for at most the timeout (an hour
  // without one; QueryFailed "job {} did not finish within {}" after it).
  // Once `stop` is requested, it asks no further ("query stopped before it finished").
  std::expected<nlohmann::json, ConnectionError> completed_query(const std::string& sql,
                                                                 std::stop_token stop) const;
  // Waits for the job that `answer` names as unfinished, if any.
  std::expected<void, ConnectionError> finish(const nlohmann::json& answer,
                                              std::string_view failure) const;

  BigQueryConfig config_;
  platform::http::Client agent_;
  std::optional<subprocess::EnvMap> identity_env_;
};

// The client that a dbt output of type "bigquery" names (BigQueryConfig::from_output), without
// an identity environment.
std::expected<std::unique_ptr<Connection>, ConnectionError> open_bigquery_output(
    const dbt_profile::AdapterConfig& output);

}  // namespace vesk::runtime::warehouse::bigquery
