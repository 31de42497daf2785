#include "runtime/warehouse/bigquery/bigquery_connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/http/message.h"
#include "platform/json/json_value.h"
#include "platform/json/json_writer.h"
#include "platform/os/home_dir.h"
#include "platform/os/os_error.h"
#include "platform/os/read_file.h"
#include "platform/time/clock.h"
#include "runtime/google_auth/google_credentials.h"
#include "runtime/google_auth/google_token.h"
#include "runtime/warehouse/bigquery/endpoints.h"
#include "runtime/warehouse/bigquery/http_exchange.h"
#include "runtime/warehouse/bigquery/identity_template.h"
#include "runtime/warehouse/bigquery/job_wait.h"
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

// How long a write waits for its job when the connection has no timeout.
constexpr std::uint64_t default_wait_secs = 3600;

std::unexpected<ConnectionError> auth_failed(std::string detail) {
  return std::unexpected(ConnectionError{ConnectionError::AuthFailed{std::move(detail)}});
}

std::unexpected<ConnectionError> query_failed(std::string detail) {
  return std::unexpected(ConnectionError{ConnectionError::QueryFailed{std::move(detail)}});
}

// The HTTP client of the "queries" request: BigQuery holds it open, silent, for as long as the
// query may run within the wait it asks for (10 seconds without one), up to the service's own
// bound, so the stall limit starts after that wait.
http::Client query_agent(const http::Client& agent, const BigQueryConfig& config) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  const auto asked = timeout_ms(config.timeout);
  const seconds wait =
      asked ? duration_cast<seconds>(std::chrono::milliseconds(*asked)) : seconds(10);
  http::Settings settings = agent.settings();
  settings.stall_timeout = warehouse_stall_limit + std::min(wait, seconds(longest_service_wait));
  return agent.with_settings(settings);
}

// The token of an answer. Its lifetime does not matter here: every request asks for a new one.
std::expected<std::string, ConnectionError> token_of(
    std::expected<google_auth::TokenResponse, google_auth::GoogleAuthError> answer) {
  if (!answer) {
    if (auto* failed =
            std::get_if<google_auth::GoogleAuthError::AuthFailed>(&answer.error().variant)) {
      return std::unexpected(
          ConnectionError{ConnectionError::AuthFailed{std::move(failed->detail)}});
    }
    auto& http_failure = std::get<google_auth::GoogleAuthError::Http>(answer.error().variant);
    return std::unexpected(ConnectionError{ConnectionError::Http{std::move(http_failure.detail)}});
  }
  return std::move(answer->access_token);
}

}  // namespace

BigQueryConnection::BigQueryConnection(BigQueryConfig config,
                                       std::optional<subprocess::EnvMap> identity_env)
    : config_(std::move(config)),
      agent_(warehouse_http_settings()),
      identity_env_(std::move(identity_env)) {}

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
  std::optional<subprocess::EnvMap> identity;
  if (identity_env != nullptr) identity = *identity_env;
  return std::make_unique<BigQueryConnection>(std::move(config), std::move(identity));
}

std::expected<std::string, ConnectionError> BigQueryConnection::access_token() const {
  if (identity_env_) {
    const auto named = identity_env_->find("GOOGLE_APPLICATION_CREDENTIALS");
    if (named != identity_env_->end()) {
      auto path = expand_identity_value(named->second);
      if (!path) return std::unexpected(std::move(path.error()));
      return token_of(google_auth::token_from_adc_path(agent_, *path, bigquery_scope));
    }
  }
  if (config_.keyfile) {
    auto text = platform::os::read_file(*config_.keyfile);
    if (!text) {
      return auth_failed(
          fmt::format("cannot read keyfile: {}", platform::os::os_error_text(text.error())));
    }
    auto key = google_auth::read_credentials(*text);
    if (!key) return auth_failed(fmt::format("cannot parse keyfile: {}", key.error().to_string()));
    return token_of(google_auth::service_account_token(agent_, key->client_email, key->private_key,
                                                       key->token_uri, bigquery_scope));
  }
  const std::filesystem::path home = platform::os::home_dir().value_or(".");
  return token_of(google_auth::token_from_adc_path(
      agent_, home / ".config/gcloud/application_default_credentials.json", bigquery_scope));
}

const std::string& BigQueryConnection::request_project() const {
  return config_.execution_project ? *config_.execution_project : config_.project;
}

std::expected<std::string, ConnectionError> BigQueryConnection::post(std::string url,
                                                                     const std::string& token,
                                                                     std::string content_type,
                                                                     std::string body) const {
  return send(agent_, http::Request{
                          .method = http::Method::post,
                          .url = std::move(url),
                          .headers = {{"Authorization", "Bearer " + token},
                                      {"Content-Type", std::move(content_type)}},
                          .body = std::move(body),
                      });
}

std::expected<nlohmann::json, ConnectionError> BigQueryConnection::run_query(
    const std::string& sql) const {
  auto token = access_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto body = platform::json::write_pretty(build_query_request(config_, sql));
  if (!body) return query_failed(body.error().to_string());
  auto answer = send(query_agent(agent_, config_),
                     http::Request{
                         .method = http::Method::post,
                         .url = fmt::format("{}/bigquery/v2/projects/{}/queries", bigquery_api_root,
                                            request_project()),
                         .headers = {{"Authorization", "Bearer " + *token},
                                     {"Content-Type", "application/json; charset=utf-8"}},
                         .body = std::move(*body),
                     });
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto value = platform::json::parse_value(*answer);
  if (!value) return std::unexpected(json_error(value.error().to_string()));
  return std::move(*value);
}

std::expected<nlohmann::json, ConnectionError> BigQueryConnection::get(std::string url) const {
  auto token = access_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto answer = send(agent_, http::Request{.method = http::Method::get,
                                           .url = std::move(url),
                                           .headers = {{"Authorization", "Bearer " + *token}},
                                           .body = {}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto value = platform::json::parse_value(*answer);
  if (!value) return std::unexpected(json_error(value.error().to_string()));
  return std::move(*value);
}

std::expected<nlohmann::json, ConnectionError> BigQueryConnection::completed_query(
    const std::string& sql, std::stop_token stop) const {
  // The time limit counts from the query's start: the first answer alone may take up to it.
  const auto started = std::chrono::steady_clock::now();
  auto answer = run_query(sql);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!query_incomplete(*answer)) return answer;
  auto job = unfinished_job(*answer);
  if (!job) return std::unexpected(std::move(job.error()));
  if (!*job) return answer;  // finished after all
  const JobReference& reference = **job;
  const duration::Duration limit =
      config_.timeout ? *config_.timeout : duration::Duration::from_secs(default_wait_secs);
  const std::string url = query_results_url(reference, std::nullopt);
  const auto left = std::max(std::chrono::nanoseconds::zero(),
                             limit.as_nanoseconds() - (std::chrono::steady_clock::now() - started));
  auto finished = poll_until_finished(
      left,
      [&]() -> std::expected<bool, ConnectionError> {
        auto results = get(url);
        if (!results) return std::unexpected(std::move(results.error()));
        *answer = std::move(*results);
        return !query_incomplete(*answer);
      },
      std::move(stop));
  if (!finished) return std::unexpected(std::move(finished.error()));
  if (!*finished) {
    return query_failed(
        fmt::format("job {} did not finish within {}", reference.job_id, limit.text()));
  }
  return answer;
}

std::expected<void, ConnectionError> BigQueryConnection::finish(const nlohmann::json& answer,
                                                                std::string_view failure) const {
  auto job = unfinished_job(answer);
  if (!job) return std::unexpected(std::move(job.error()));
  if (!*job) return {};
  const duration::Duration limit =
      config_.timeout ? *config_.timeout : duration::Duration::from_secs(default_wait_secs);
  return wait_for_job(
      agent_, [this] { return access_token(); }, **job, limit.as_nanoseconds(), limit.text(),
      failure);
}

std::expected<nlohmann::json, ConnectionError> BigQueryConnection::query_scalar(
    const std::string& sql) const {
  return query_scalar_stoppable(sql, {});
}

std::expected<nlohmann::json, ConnectionError> BigQueryConnection::query_scalar_stoppable(
    const std::string& sql, std::stop_token stop) const {
  auto answer = completed_query(sql, std::move(stop));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return extract_scalar_from_query_response(*answer);
}

std::expected<std::vector<nlohmann::json>, ConnectionError> BigQueryConnection::query_rows(
    const std::string& sql) const {
  auto answer = completed_query(sql, {});
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto rows = extract_rows_from_query_response(*answer);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::optional<std::string> page_token = next_page_token(*answer);
  if (!page_token) return rows;
  auto job =
      job_of(*answer, "the query has further pages and its answer names no job to read them from");
  if (!job) return std::unexpected(std::move(job.error()));
  const nlohmann::json schema = answer->value("schema", nlohmann::json());
  while (page_token) {
    auto page = get(query_results_url(*job, *page_token));
    if (!page) return std::unexpected(std::move(page.error()));
    // A later page may leave the schema out: the first page's names its columns.
    if (page->is_object() && !page->contains("schema")) (*page)["schema"] = schema;
    auto more = extract_rows_from_query_response(*page);
    if (!more) return std::unexpected(std::move(more.error()));
    rows->insert(rows->end(), std::make_move_iterator(more->begin()),
                 std::make_move_iterator(more->end()));
    page_token = next_page_token(*page);
  }
  return rows;
}

std::expected<void, ConnectionError> BigQueryConnection::execute_sql(const std::string& sql) const {
  auto answer = run_query(sql);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (auto checked = check_dml_response(*answer); !checked) return checked;
  return finish(*answer, "execute_sql error");
}

std::expected<void, ConnectionError> BigQueryConnection::load_jsonl(
    const std::string& dataset, const std::string& table, const std::filesystem::path& file) const {
  auto token = access_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto rows = platform::os::read_file(file);
  if (!rows) {
    return query_failed(
        fmt::format("cannot read JSONL file: {}", platform::os::os_error_text(rows.error())));
  }
  auto configuration = load_configuration(config_, dataset, table);
  if (!configuration) return query_failed(std::move(configuration.error()));
  const std::string boundary =
      multipart_boundary(platform::time::epoch_nanos(platform::time::system_clock().now()));
  auto answer = post(fmt::format("{}/upload/bigquery/v2/projects/{}/jobs?uploadType=multipart",
                                 bigquery_api_root, request_project()),
                     *token, fmt::format("multipart/related; boundary={}", boundary),
                     multipart_body(boundary, *configuration, *rows));
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto job = read_load_job_response(*answer);
  if (!job) return std::unexpected(json_error(job.error().to_string()));
  if (*job) return query_failed(fmt::format("load job failed: {}", **job));
  // The answer was read as a record above; whether its job still runs is read from it as a value.
  auto value = platform::json::parse_value(*answer);
  if (!value) return std::unexpected(json_error(value.error().to_string()));
  return finish(*value, "load job failed");
}

std::expected<std::string, ConnectionError> BigQueryConnection::freshness_sql(
    const std::string& table, const std::optional<std::string>& column) const {
  if (column) {
    return fmt::format("SELECT MAX({}) FROM {}", quote_identifier(*column),
                       quote_identifier(table));
  }
  const std::size_t dot = table.find('.');
  const std::string_view dataset = dot == std::string::npos
                                       ? std::string_view(config_.dataset)
                                       : std::string_view(table).substr(0, dot);
  const std::string_view name =
      dot == std::string::npos ? std::string_view(table) : std::string_view(table).substr(dot + 1);
  return fmt::format(
      "SELECT MAX(last_modified_time) FROM {}.INFORMATION_SCHEMA.PARTITIONS WHERE table_name = {}",
      quote_identifier(dataset), quote_string(name));
}

std::expected<std::unique_ptr<Connection>, ConnectionError> open_bigquery_output(
    const dbt_profile::AdapterConfig& output) {
  auto config = BigQueryConfig::from_output(output);
  if (!config) return std::unexpected(std::move(config.error()));
  return std::make_unique<BigQueryConnection>(std::move(*config));
}

}  // namespace vesk::runtime::warehouse::bigquery
