#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/http/client.h"
#include "platform/http/message.h"
#include "runtime/duration/duration.h"
#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/dbt_profile/dbt_profiles_file.h"
#include "runtime/warehouse/operation_limit.h"
#include "runtime/warehouse/snowflake/snowflake_config.h"
#include "runtime/warehouse/snowflake/sql_dialect.h"
#include "runtime/warehouse/snowflake/statement.h"
#include "runtime/warehouse/table_column.h"

namespace vesk::runtime::warehouse::snowflake {

// The public domain of Snowflake accounts: an account is served at "{account}.{domain}", port
// 443. Tests reach a stand-in under these names through a proxy ("https_proxy") and a certificate
// of their own ("SSL_CERT_FILE").
inline constexpr std::string_view snowflake_domain = "snowflakecomputing.com";

// A Snowflake database reached through the SQL API (version 2) over HTTPS. Every statement reads
// the key file, signs a fresh key-pair token and sends one POST "/api/v2/statements" with the
// connection's HTTP client, whose open connections the statements share. Nothing is cached. The
// client must connect within 10 seconds and fails a request that moves no byte for a minute
// (warehouse_http_settings.h; the service answers a statement within 45 seconds, finished or
// not).
//
// Time limits: each operation (query, statement, load) has the connection's timeout, an hour
// without one, counted from its start (OperationLimit): a statement hands the time left to the
// service as its "timeout" (statement_timeout), so that the service ends it by then itself; every
// request is bounded to end a second after the time left, and none starts once it has passed. A
// statement that the operation gives up on while it may still run (its time ran out, it was
// abandoned by its caller's stop or deadline or the host's interrupt, or a poll of it failed, an
// answer that is not the statement's own included) is cancelled (POST
// "/api/v2/statements/{handle}/cancel"), best effort, within cancel_limit for the whole cancel,
// which an interrupt ends at once; a cancel that fails, or whose answer does not name the
// statement (the service's account of a cancel it carried out does), is logged at DEBUG and
// changes nothing else. A statement whose handle has not come yet cannot be cancelled (its own
// timeout ends it): a stop lets an answer on its way arrive for two seconds first. A handle that
// is empty or only white space names no statement (read_statement_response): no request is ever
// addressed to one.
//
// An answer counts only on proof: a finished statement's answer accounts for it
// (accounts_for_statement: a code, or a result set naming the statement with its metadata); one
// that does not (`{}`, rows alone, a handle alone) shows nothing done and fails the call, a
// statement it names cancelled. A 202 never says that the statement has finished, whatever its
// body holds.
//
// Errors come back as ConnectionError values; a failed operation leaves the connection usable.
// The object holds only its settings and the client, so overlapping operations from several
// threads are safe.
class SnowflakeConnection final : public Connection {
 public:
  // A connection on `config` with a new HTTP client. Nothing is read or checked here.
  explicit SnowflakeConnection(SnowflakeConfig config);

  const SnowflakeConfig& config() const { return config_; }

  // One statement, waited for as execute_sql waits while it still runs, its final answer held to
  // account as execute_sql holds it; the first value of the first row of the final answer exactly
  // as received (a text stays a text, null stays null). A final answer whose code is not
  // success's fails as execute_sql fails ("Snowflake error {}: {}"), whatever rows it carries;
  // without a value, QueryFailed "query returned no rows". A freshness query (exactly a text that
  // freshness_sql builds) runs in a UTC session.
  std::expected<nlohmann::json, ConnectionError> query_scalar(
      const std::string& sql) const override;
  // query_scalar within the caller's limit too (QueryFailed "query stopped before it finished"
  // once the caller gives up).
  std::expected<nlohmann::json, ConnectionError> query_scalar_stoppable(
      const std::string& sql, const CallerLimit& caller) const override;
  // With a column: its maximum (column_freshness_sql); without one: the table's LAST_ALTERED
  // (metadata_freshness_sql; the database and schema that the table text does not name are the
  // configured ones). Every name is resolved as Snowflake resolves it (freshness_query.h); fails
  // only for a table text, column or configured name that is no name, or a table text of more
  // than three parts.
  std::expected<std::string, ConnectionError> freshness_sql(
      const std::string& table, const std::optional<std::string>& column) const override;
  const SqlDialect& sql_dialect() const override { return dialect(); }
  // Runs `sql` to its end, so that a caller that goes on at once (the export merges a
  // staging table right after loading it, and moves its watermark after the merge) acts on
  // finished work: one statement request, then, while the answer says the statement still runs
  // (still_running: a 202, or the running code), polls GET "/api/v2/statements/{handle}" with a
  // fresh token each time (pauses growing from a quarter of a second to 5 s), within the time
  // left (QueryFailed "statement {} did not finish within {}" naming the handle and the limit, the
  // statement cancelled). The final answer decides. One that does not account for the statement
  // (accounts_for_statement) fails with QueryFailed "the answer to the statement (status {})
  // shows no result: it holds no code and no result set" ("the answer for statement {handle}"
  // when it names one, which is then cancelled; a poll so answered cancels the statement too);
  // a result set without a code, or "090001", succeeds; any other code fails with QueryFailed
  // "Snowflake error {}: {}" with the code and the message (empty when absent). An unfinished
  // answer without a handle (none, or a blank one) fails with QueryFailed "the statement has not
  // finished and its answer names no statement to wait for", and nothing more is sent; a failed
  // poll fails as a statement request does, the statement cancelled unless the failing answer is
  // the service's own account that the statement has ended (exchange). A poll's answer that is
  // not the statement's own (it names another statement, or none, a 200 with `{}` included) is no
  // result of it: the call fails with QueryFailed "the answer for statement {handle} (status {})
  // names ..." and the statement is cancelled.
  std::expected<void, ConnectionError> execute_sql(const std::string& sql) const override;
  // One statement, waited for as execute_sql waits, its final code checked as execute_sql checks
  // it; every row of the result as an object of the columns that "resultSetMetaData"."rowType"
  // names paired with the row's values (up to the shorter of the two), the rows of every
  // partition in order: the partitions after the first ("partitionInfo") are asked for with GET
  // "/api/v2/statements/{handle}?partition={n}", their answers read as the first. A partition's
  // answer carries its rows alone; one that names another statement fails (exchange), and one
  // without "data", the first included, shows no rows: QueryFailed "partition {n} of the result
  // of statement {handle} (status {}) holds no data". The statement has finished: nothing is
  // cancelled.
  std::expected<std::vector<nlohmann::json>, ConnectionError> query_rows(
      const std::string& sql) const override;
  // Replaces the content of the table "{schema}"."{table}" with the lines of the JSON-lines
  // `file`, one VARIANT value each (`columns` is not read), the schema `dataset` (the configured
  // schema for an empty one) resolved as Snowflake resolves it and the table name exactly as given:
  // reads the file (QueryFailed "cannot read JSONL file: {}" for a missing or unreadable file, or
  // one that is not UTF-8; nothing is sent), resolves the schema (resolve_name's QueryFailed;
  // nothing is sent), and when the file has lines (staging_load.h) creates or replaces the table
  // and inserts the lines in batches, each statement run to its end as execute_sql runs it before
  // the next is sent. The first failure ends the load: the table and the batches already
  // inserted stay.
  std::expected<void, ConnectionError> load_jsonl(const std::string& dataset,
                                                  const std::string& table,
                                                  std::span<const TableColumn> columns,
                                                  const std::filesystem::path& file) const override;

 private:
  // "https://{account}.{domain}/api/v2/statements", the account as configured.
  std::string statements_url() const;
  // The URL of the statement `handle`: statements_url, '/', the handle percent-encoded.
  std::string statement_url(std::string_view handle) const;
  // Sends one request with a fresh token and the key-pair headers ("Content-Type" only with a
  // POST) with `agent`; the response, whatever its status when `agent` hands it back.
  std::expected<platform::http::Response, ConnectionError> send(
      platform::http::Method method, std::string url, std::string body,
      const platform::http::Client& agent, const platform::http::Interruption& interruption) const;
  // The statement that a request after the statement request asks about (by its handle), and
  // whether the answer must name it: a poll's answer is the statement's own status or result,
  // naming it ("statementHandle"); a partition's answer carries only its rows.
  struct Asked {
    std::string_view handle;  // empty: the statement request, whose answer brings the handle
    bool named = false;
  };
  // send within `limit` (bounded to its time left, interrupted `grace` after it is abandoned),
  // its answer read as a StatementResponse; limit.failure(what) once the time has run out or the
  // operation was abandoned. An answer naming a statement other than `asked`, whatever its status,
  // or a successful one naming none when `asked.named`, is not its answer: QueryFailed "the answer
  // for statement {asked} (status {}) names statement {} instead" or "... names no statement",
  // which claims no limit. When `ended` is given, it is set when a failing answer is the
  // service's account that the statement asked about is over (a 408, ended at its timeout, or a
  // 422, failed, with a QueryStatus or QueryFailureStatus whose "statementHandle" is that
  // statement's): nothing is left to cancel. Any other failing answer, a gateway's 408 or another
  // statement's account among them, leaves it unset. A failing answer to a request about `asked`
  // that names no statement fails as a statement request's would, its text followed by " (the
  // answer for statement {asked})".
  std::expected<StatementAnswer, ConnectionError> exchange(platform::http::Method method,
                                                           std::string url, std::string body,
                                                           const OperationLimit& limit,
                                                           std::string_view what,
                                                           std::chrono::milliseconds grace,
                                                           const Asked& asked, bool* ended) const;
  // One statement, one request within `limit`: a token (key_pair_token; its failures are
  // AuthFailed and nothing is sent), then POST "https://{account}.{domain}/api/v2/statements" with
  // the headers "Authorization" ("Bearer {token}"), "Content-Type" and "Accept"
  // ("application/json") and "X-Snowflake-Authorization-Token-Type" ("KEYPAIR_JWT"), in that
  // order, and the request as indented JSON (build_statement_request with the statement_timeout
  // of the time left, whose failure for a setting that is no name is returned before anything is
  // sent; `utc_session` runs it in a UTC session). A 408 whose body names the statement (a
  // QueryStatus: the service ended it at its timeout, the time left, and cancelled it) fails with
  // limit.failure("statement {handle}"); any other status of 400 to 599 whose body is the
  // service's account of the statement (a QueryStatus or QueryFailureStatus with a code and the
  // statement's handle; for a 422, a statement that failed, the code alone) fails with QueryFailed
  // "Snowflake error {}: {}" with the code and the message (empty when absent); a transport failure
  // or any other error status fails with Http carrying the client's text ("http status: 401"); an
  // answer over 10 MiB or that is not a StatementResponse with QueryFailed "failed to parse
  // Snowflake response: {}"; once the time has run out or the operation was abandoned, with
  // limit.failure("statement") (nothing is sent then). Any other answer is returned as read with
  // its status, its code not examined: it is no outcome until run_statement judges it.
  std::expected<StatementAnswer, ConnectionError> execute_statement_sync(
      const std::string& sql, const OperationLimit& limit, bool utc_session = false) const;
  // The one judge of a statement's outcome, which every operation takes its rows from: one
  // statement request (execute_statement_sync) and, while its answer says the statement still
  // runs, the polls of wait_for; then the final answer decides. One that does not account for its
  // statement (accounts_for_statement) fails (execute_sql), a statement it names cancelled; one
  // whose code is neither absent (a result set) nor code_success fails with QueryFailed
  // "Snowflake error {}: {}" with the code and the message (empty when absent), whatever rows it
  // carries; any other is the statement's result. A failure of a request on the way is the call's.
  std::expected<StatementResult, ConnectionError> run_statement(const std::string& sql,
                                                                bool utc_session,
                                                                const OperationLimit& limit) const;
  // execute_sql within `limit`.
  std::expected<void, ConnectionError> execute_within(const std::string& sql,
                                                      const OperationLimit& limit) const;
  // Polls the statement `handle` (never blank) until it has finished, within `limit`; its final
  // answer, which names the statement and accounts for it. A poll answered by anything but the
  // statement's own status or result (exchange: another statement's, or one naming none,
  // whatever its status, a 200 or 202 included), or by a finished answer that shows no result,
  // fails the wait; a statement left running, or one such an answer leaves unaccounted for, is
  // cancelled.
  std::expected<StatementAnswer, ConnectionError> wait_for(const std::string& handle,
                                                           const OperationLimit& limit) const;
  // Asks the service to cancel the statement `handle` (never blank), best effort, within
  // OperationLimit::for_cancel (cancel_limit for the whole of it whatever the operation's limit;
  // ended at once by an interrupt of the host). Only an answer naming the statement is taken for
  // its cancel; any failure, or another answer, is logged at DEBUG and dropped.
  void cancel(const std::string& handle) const;

  SnowflakeConfig config_;
  platform::http::Client agent_;
};

// The client of a dbt output of type "snowflake" (SnowflakeConfig::from_output on its fields).
std::expected<std::unique_ptr<Connection>, ConnectionError> open_snowflake_output(
    const dbt_profile::AdapterConfig& output);

}  // namespace vesk::runtime::warehouse::snowflake
