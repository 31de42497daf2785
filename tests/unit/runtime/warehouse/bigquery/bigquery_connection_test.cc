#include "runtime/warehouse/bigquery/bigquery_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/host_interrupts.h"
#include "platform/time/clock.h"
#include "support/google_key.h"
#include "support/net/https_stand_in.h"
#include "support/net/scratch.h"
#include "support/rsa_test_key.h"

namespace vesk::runtime::warehouse::bigquery {
namespace {

namespace fs = std::filesystem;
using test_support::net::header_of;
using test_support::net::HttpsStandIn;
using test_support::net::ScopedEnv;
using Answer = HttpsStandIn::Answer;

constexpr const char* token_path = "/token";
constexpr const char* query_path = "/bigquery/v2/projects/p/queries";
constexpr const char* load_path = "/upload/bigquery/v2/projects/p/jobs?uploadType=multipart";
constexpr const char* token_answer = R"({"access_token": "tok-1", "expires_in": 3599})";
constexpr const char* adc_user =
    R"({"type": "authorized_user", "client_id": "id 1", "client_secret": "s&2",
        "refresh_token": "r/3"})";
const std::string user_form =
    "client_id=id+1&client_secret=s%262&refresh_token=r%2F3&"
    "grant_type=refresh_token";

using test_support::service_account_key_json;

// The query job "j" in EU, which BigQuery names in its first answer: the path of its results and of
// its cancel, and an answer that it still runs.
const std::string results = "/bigquery/v2/projects/p/queries/j?location=EU";
const std::string cancel = "/bigquery/v2/projects/p/jobs/j/cancel?location=EU";
const std::string pending =
    R"({"jobComplete": false, "jobReference": {"projectId": "p", "jobId": "j", "location": "EU"}})";

// A finished query's answer, as BigQuery gives it: it names its job; `rest` its further members.
std::string finished(const std::string& rest = "") {
  return R"({"jobComplete": true, "jobReference": {"projectId": "p", "jobId": "q"})" +
         (rest.empty() ? "" : ", " + rest) + "}";
}

std::string error_or(const std::expected<void, ConnectionError>& result) {
  return result ? "" : result.error().to_string();
}

// Google's public hosts and a host of a key's own token URI, served by one stand-in; HOME is a
// scratch directory holding an application-default credentials file for an authorised user.
class BigQueryConnectionTest : public ::testing::Test {
 protected:
  BigQueryConnectionTest() {
    env_.set("HOME", home_.string());
    write(".config/gcloud/application_default_credentials.json", adc_user);
  }

  fs::path write(const std::string& name, const std::string& text) const {
    return stand_in_.dir().write("home/" + name, text);
  }

  static BigQueryConfig config(std::optional<std::string> keyfile = std::nullopt,
                               std::optional<std::string> execution_project = std::nullopt,
                               const char* timeout = nullptr) {
    return BigQueryConfig{
        .project = "p",
        .dataset = "d",
        .keyfile = std::move(keyfile),
        .execution_project = std::move(execution_project),
        .timeout = timeout ? std::optional(*duration::Duration::parse(timeout)) : std::nullopt};
  }

  // How many requests the stand-in has seen since requests were last taken, without taking them.
  std::size_t requests_seen() const {
    std::ifstream log(stand_in_.dir().path() / "requests.jsonl");
    std::size_t lines = 0;
    for (std::string line; std::getline(log, line);) ++lines;
    return lines;
  }

  // (method, path) of each request since the last call.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    for (const auto& request : stand_in_.take_requests()) {
      lines.push_back(request["method"].get<std::string>() + " " +
                      request["path"].get<std::string>());
    }
    return lines;
  }

  HttpsStandIn stand_in_{
      {"oauth2.googleapis.com", "bigquery.googleapis.com", "keys.stand-in.test"}};
  fs::path home_ = stand_in_.dir().path() / "home";
  ScopedEnv env_;
  // The test's own: tokens kept by another test never reach this one.
  BigQueryTokens tokens_{platform::time::system_clock()};
};

TEST_F(BigQueryConnectionTest, QueriesShareATokenOverReusedConnections) {
  using std::chrono::milliseconds;
  stand_in_.answer({{token_path, {200, token_answer}},
                    {"/bigquery/v2/projects/example.com:runner/queries",
                     {200, finished(R"("rows": [{"f": [{"v": "42"}]}])")}}});
  const milliseconds limit = std::chrono::seconds(20);
  const BigQueryConnection connection(config(std::nullopt, "example.com:runner", "20s"),
                                      std::nullopt, tokens_);
  std::vector<milliseconds> took;  // by each query, rounded up
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto value = connection.query_scalar("SELECT 42");
    took.push_back(std::chrono::ceil<milliseconds>(std::chrono::steady_clock::now() - start));
    ASSERT_TRUE(value) << value.error().to_string();
    EXPECT_EQ(*value, nlohmann::json("42"));
  }
  const auto requests = stand_in_.take_requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto& token = requests[0];
  EXPECT_EQ(token["method"], "POST");
  EXPECT_EQ(token["path"], token_path);
  EXPECT_EQ(header_of(token, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(token["body"], user_form);
  for (int i = 1; i < 3; ++i) {
    const auto& query = requests[i];
    EXPECT_EQ(query["method"], "POST");
    EXPECT_EQ(query["path"], "/bigquery/v2/projects/example.com:runner/queries");
    EXPECT_EQ(header_of(query, "Authorization"), "Bearer tok-1");
    EXPECT_EQ(header_of(query, "Content-Type"), "application/json; charset=utf-8");
    // Each query's wait is the time left of its own limit, counted from that query's start: the
    // limit less part of what the query itself took, whatever the query before it took.
    const auto body = nlohmann::json::parse(query["body"].get<std::string>());
    const std::uint32_t wait = body["timeoutMs"];
    EXPECT_GE(wait, (limit - took[i - 1]).count());
    EXPECT_LE(wait, limit.count());
    EXPECT_EQ(query["body"],
              "{\n  \"query\": \"SELECT 42\",\n  \"useLegacySql\": false,\n"
              "  \"defaultDataset\": {\n    \"projectId\": \"p\",\n    \"datasetId\": \"d\"\n"
              "  },\n  \"timeoutMs\": " +
                  std::to_string(wait) + ",\n  \"jobTimeoutMs\": \"" + std::to_string(wait) +
                  "\"\n}");
  }
  // One connection to each host, reused by the second round.
  EXPECT_EQ(stand_in_.take_proxy_log(),
            "CONNECT oauth2.googleapis.com:443\nCONNECT bigquery.googleapis.com:443\n");
}

// Tokens are kept by the credentials they came from, whichever connection asked: another
// connection on the same credentials reuses a token, one on other credentials gets its own; a
// token whose lifetime is not said, and a refused exchange, are never kept.
TEST_F(BigQueryConnectionTest, TokensAreKeptPerCredentials) {
  const fs::path keyfile =
      write("key.json", service_account_key_json("https://keys.stand-in.test/sa", false));
  stand_in_.answer_in_turn({{token_path, {{200, token_answer}}},
                            {"/sa", {{500, ""}, {200, R"({"access_token": "from-key"})"}}},
                            {query_path, {{200, finished(R"("rows": [{"f": [{"v": "1"}]}])")}}}});
  const BigQueryConnection first(config(), std::nullopt, tokens_);
  const BigQueryConnection second(config(), std::nullopt, tokens_);
  const BigQueryConnection keyed(config(keyfile.string()), std::nullopt, tokens_);
  EXPECT_TRUE(first.query_scalar("SELECT 1"));
  EXPECT_TRUE(second.query_scalar("SELECT 1"));
  EXPECT_EQ(keyed.query_scalar("SELECT 1").error().to_string(), "http error: http status: 500");
  EXPECT_TRUE(keyed.query_scalar("SELECT 1"));
  EXPECT_TRUE(keyed.query_scalar("SELECT 1"));
  const std::string query = "POST " + std::string(query_path);
  EXPECT_EQ(request_lines(), (std::vector<std::string>{"POST /token", query, query, "POST /sa",
                                                       "POST /sa", query, "POST /sa", query}));
}

TEST_F(BigQueryConnectionTest, ServiceAccountSignsAnHourLongAssertionForTheKeysTokenUri) {
  const std::string token_uri = "https://keys.stand-in.test/custom/token?v=1";
  const fs::path keyfile = write("key.json", service_account_key_json(token_uri, false));
  stand_in_.answer({{"/custom/token?v=1", {200, R"({"access_token": "sa-token"})"}},
                    {query_path, {200, finished(R"("rows": [{"f": [{"v": null}]}])")}}});
  const BigQueryConnection connection(config(keyfile.string()), std::nullopt, tokens_);
  const auto before = platform::time::epoch_seconds(platform::time::system_clock().now());
  auto value = connection.query_scalar("SELECT NULL");
  const auto after = platform::time::epoch_seconds(platform::time::system_clock().now());
  ASSERT_TRUE(value) << value.error().to_string();
  EXPECT_TRUE(value->is_null());

  const auto requests = stand_in_.take_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(header_of(requests[1], "Authorization"), "Bearer sa-token");
  const std::string form = requests[0]["body"];
  const std::string prefix =
      "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&"
      "assertion=";
  ASSERT_TRUE(form.starts_with(prefix)) << form;
  const std::string jwt = form.substr(prefix.size());
  const std::size_t first = jwt.find('.');
  const std::size_t second = jwt.rfind('.');
  ASSERT_NE(first, second);
  EXPECT_EQ(test_support::net::decode_base64(jwt.substr(0, first)),
            R"({"alg":"RS256","typ":"JWT"})");
  const std::string claims =
      test_support::net::decode_base64(jwt.substr(first + 1, second - first - 1));
  std::smatch times;
  ASSERT_TRUE(std::regex_match(
      claims, times,
      std::regex(R"(\{"iss":"robot@p\.iam\.example","scope":"https://www\.googleapis\.com/auth/)"
                 R"(bigquery","aud":"https://keys\.stand-in\.test/custom/token\?v=1","exp":)"
                 R"((\d+),"iat":(\d+)\})")))
      << claims;
  const std::uint64_t iat = std::stoull(times[2]);
  EXPECT_EQ(std::stoull(times[1]), iat + 3600);
  EXPECT_GE(iat, before);
  EXPECT_LE(iat, after);

  // The signature verifies with the key's public half.
  const std::string signed_part = jwt.substr(0, second);
  const fs::path data = stand_in_.dir().write("signed.txt", signed_part);
  const fs::path signature = stand_in_.dir().write(
      "signature.bin", test_support::net::decode_base64(jwt.substr(second + 1)));
  EXPECT_EQ(test_support::net::run_command({"openssl", "dgst", "-sha256", "-verify",
                                            test_support::rsa_test_key().public_pem.string(),
                                            "-signature", signature.string(), data.string()})
                .exit_code,
            0);
  EXPECT_EQ(stand_in_.take_proxy_log(),
            "CONNECT keys.stand-in.test:443\nCONNECT bigquery.googleapis.com:443\n");
}

TEST_F(BigQueryConnectionTest, CredentialsInTheirOrderAndTheirErrors) {
  stand_in_.answer({{token_path, {200, token_answer}},
                    {"/sa", {200, R"({"access_token": "from-key"})"}},
                    {"/refused", {400, R"({"error": "invalid_grant"})"}},
                    {"/no-token", {200, R"({"token": "x"})"}},
                    {"/html", {200, "<html>"}}});
  const std::string adc_key = service_account_key_json("https://keys.stand-in.test/sa", true);
  write("identity/adc.json", adc_key);
  write("identity/user.json", adc_user);
  const fs::path key_without_type =
      write("key.json", service_account_key_json("https://keys.stand-in.test/sa", false));
  const fs::path refusing_key =
      write("refused.json", service_account_key_json("https://keys.stand-in.test/refused", false));
  const fs::path tokenless_key = write(
      "no-token.json", service_account_key_json("https://keys.stand-in.test/no-token", false));
  const fs::path html_key =
      write("html.json", service_account_key_json("https://keys.stand-in.test/html", false));
  const fs::path bad_key =
      write("bad-key.json", R"({"client_email": "e", "private_key": "not a key",
                                                     "token_uri": "https://keys.stand-in.test/sa"})");
  const fs::path not_json = write("not-json.json", "client_email: e");
  const std::string missing = (home_ / "missing.json").string();
  using Env = std::optional<subprocess::EnvMap>;
  const auto identity = [](std::string value) {
    return Env(subprocess::EnvMap{{"GOOGLE_APPLICATION_CREDENTIALS", std::move(value)}});
  };
  struct Row {
    const char* name;
    std::optional<std::string> keyfile;
    Env identity_env;
    std::string outcome;  // the token, or the error's text
  };
  const Row rows[] = {
      {"application_default_user", std::nullopt, std::nullopt, "tok-1"},
      {"keyfile_needs_no_type", key_without_type.string(), std::nullopt, "from-key"},
      {"identity_file_wins_over_keyfile", key_without_type.string(),
       identity("${HOME}/identity/user.json"), "tok-1"},
      {"identity_service_account_file", std::nullopt,
       identity((home_ / "identity/adc.json").string()), "from-key"},
      {"identity_file_needs_its_type", std::nullopt, identity(key_without_type.string()),
       "authentication failed: cannot parse ADC file: missing field `type` at line 1 column "},
      {"identity_without_the_variable", key_without_type.string(),
       Env(subprocess::EnvMap{{"OTHER", "x"}}), "from-key"},
      {"identity_unterminated", std::nullopt, identity("${HOME/x"),
       "authentication failed: unterminated '${' in identity env template: ${HOME/x"},
      {"keyfile_missing", missing, std::nullopt,
       "authentication failed: cannot read keyfile: No such file or directory (os error 2)"},
      {"keyfile_not_json", not_json.string(), std::nullopt,
       "authentication failed: cannot parse keyfile: syntax error while parsing value - invalid "
       "literal at line 1 column 1"},
      {"keyfile_with_a_bad_key", bad_key.string(), std::nullopt,
       "authentication failed: invalid private key: "},
      {"token_refused", refusing_key.string(), std::nullopt, "http error: http status: 400"},
      {"token_answer_without_token", tokenless_key.string(), std::nullopt,
       "http error: json: missing field `access_token` at line 1 column 14"},
      {"token_answer_not_json", html_key.string(), std::nullopt,
       "http error: json: syntax error while parsing value - invalid literal at line 1 column 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BigQueryConfig settings = config(row.keyfile);
    const BigQueryConnection connection(std::move(settings), row.identity_env, tokens_);
    auto token = connection.access_token();
    const std::string outcome = token ? *token : token.error().to_string();
    // Library descriptions that follow a fixed prefix are compared by their prefix only.
    if (row.outcome.ends_with(": ") || row.outcome.ends_with("column ")) {
      EXPECT_TRUE(outcome.starts_with(row.outcome)) << outcome;
    } else {
      EXPECT_EQ(outcome, row.outcome);
    }
  }
}

TEST_F(BigQueryConnectionTest, ApplicationDefaultFileErrors) {
  const BigQueryConnection connection(config(), std::nullopt, tokens_);
  fs::remove(home_ / ".config/gcloud/application_default_credentials.json");
  auto missing = connection.access_token();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "authentication failed: cannot read ADC file: No such file or directory (os error 2)");
  write(".config/gcloud/application_default_credentials.json",
        R"({"type": "external_account", "refresh_token": "secret"})");
  auto other = connection.access_token();
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().to_string(),
            "authentication failed: cannot parse ADC file: unknown variant `external_account`, "
            "expected `authorized_user` or `service_account` at line 1 column 10");
  EXPECT_EQ(stand_in_.take_requests().size(), 0u);
}

TEST_F(BigQueryConnectionTest, AnswersAndTheirFailures) {
  struct Row {
    const char* name;
    Answer answer;
    std::string scalar;  // the value as compact JSON, or the error's text
  };
  const Row rows[] = {
      {"forbidden", {403, R"({"error": {"message": "denied"}})"}, "http error: http status: 403"},
      {"not_json",
       {200, "<html>"},
       "http error: json: syntax error while parsing value - invalid literal at line 1 column 1"},
      {"too_large",
       {200, std::string(10 * 1024 * 1024 + 1, ' ')},
       "http error: json: response body is larger than 10485760 bytes"},
      {"wrong_shape", {200, finished(R"("rows": [{"f": [{}]}])")}, "http error: missing field `v`"},
  };
  const BigQueryConnection connection(config(), std::nullopt, tokens_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer({{token_path, {200, token_answer}}, {query_path, row.answer}});
    auto value = connection.query_scalar("SELECT 1");
    EXPECT_EQ(value ? value->dump() : value.error().to_string(), row.scalar);
  }
  stand_in_.answer({{token_path, {500, ""}}});
  // Credentials whose token is not kept yet.
  const BigQueryTokens fresh(platform::time::system_clock());
  auto refused = BigQueryConnection(config(), std::nullopt, fresh).query_rows("SELECT 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "http error: http status: 500");
  stand_in_.take_requests();
  stand_in_.answer({{token_path, {200, token_answer}},
                    {query_path, {200, finished(R"("schema": {"fields": [{"name": "n"}]},
                                          "rows": [{"f": [{"v": "1"}]}, {"f": [{"v": "2"}]}])")}}});
  auto objects = connection.query_rows("SELECT n");
  ASSERT_TRUE(objects) << objects.error().to_string();
  EXPECT_EQ(nlohmann::json(*objects), nlohmann::json::parse(R"([{"n": "1"}, {"n": "2"}])"));
}

TEST_F(BigQueryConnectionTest, ExecuteSqlWaitsForAnUnfinishedJob) {
  const std::string job_path = "/bigquery/v2/projects/p/jobs/job_1?location=EU";
  const std::string running = R"({"jobComplete": false,
                                  "jobReference": {"projectId": "p", "jobId": "job_1",
                                                   "location": "EU"}})";
  struct Row {
    const char* name;
    const char* timeout;
    std::vector<Answer> polls;
    std::string outcome;  // "" on success
    std::size_t polled;   // job requests seen
    // Whether the wait gave up on a poll that failed, and so cancelled the job: a poll's failure
    // does not say the job has ended.
    bool cancelled = false;
  };
  // A job resource as jobs.get answers it: its reference, then `status`.
  const auto job = [](const char* reference, const char* status) {
    return std::string(R"({"jobReference": )") + reference + R"(, "status": )" + status + "}";
  };
  const char* job_1 = R"({"projectId": "p", "jobId": "job_1", "location": "EU"})";
  const Row rows[] = {
      {"finishes",
       "1h",
       {{200, job(job_1, R"({"state": "RUNNING"})")}, {200, job(job_1, R"({"state": "DONE"})")}},
       "",
       2},
      {"fails",
       "1h",
       {{200, job(job_1, R"({"state": "DONE", "errorResult": {"message": "division by zero"}})")}},
       "query failed: execute_sql error: division by zero",
       1},
      {"poll_refused", "1h", {{404, "{}"}}, "http error: http status: 404", 1, true},
      {"poll_failed", "1h", {{503, "{}"}}, "http error: http status: 503", 1, true},
      // The location is compared only where both name one.
      {"answer_without_location",
       "1h",
       {{200, job(R"({"projectId": "p", "jobId": "job_1"})", R"({"state": "DONE"})")}},
       "",
       1},
      // An answer about another job, or none, says nothing of this one: it may still run.
      {"answer_of_another_job",
       "1h",
       {{200,
         job(R"({"projectId": "p", "jobId": "job_2", "location": "EU"})", R"({"state": "DONE"})")}},
       "query failed: the answer for job job_1 in EU names job job_2 in EU instead",
       1,
       true},
      {"answer_of_another_location",
       "1h",
       {{200,
         job(R"({"projectId": "p", "jobId": "job_1", "location": "US"})", R"({"state": "DONE"})")}},
       "query failed: the answer for job job_1 in EU names job job_1 in US instead",
       1,
       true},
      {"answer_naming_no_job",
       "1h",
       {{200, R"({"status": {"state": "DONE"}})"}},
       "query failed: the answer for job job_1 in EU names no job",
       1,
       true},
      {"empty_answer",
       "1h",
       {{200, "{}"}},
       "query failed: the answer for job job_1 in EU names no job",
       1,
       true},
      {"reference_of_another_shape",
       "1h",
       {{200, R"({"jobReference": {"jobId": "job_1"}, "status": {"state": "DONE"}})"}},
       "query failed: the answer for job job_1 in EU names no job: missing field `projectId`",
       1,
       true},
      {"reference_of_a_blank_id",
       "1h",
       {{200,
         job(R"({"projectId": "p", "jobId": " ", "location": "EU"})", R"({"state": "DONE"})")}},
       "query failed: the answer for job job_1 in EU names no job",
       1,
       true},
      // The job's own answer that shows no state says nothing of its end.
      {"answer_without_status",
       "1h",
       {{200, R"({"jobReference": {"projectId": "p", "jobId": "job_1", "location": "EU"}})"}},
       "query failed: the answer for job job_1 in EU does not say the job has finished",
       1,
       true},
      {"answer_without_state",
       "1h",
       {{200, job(job_1, R"({"errors": []})")}},
       "query failed: the answer for job job_1 in EU does not say the job has finished",
       1,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer_in_turn({{token_path, {{200, token_answer}}},
                              {query_path, {{200, running}}},
                              {job_path, row.polls}});
    const BigQueryTokens tokens(platform::time::system_clock());
    const BigQueryConnection connection(config(std::nullopt, std::nullopt, row.timeout),
                                        std::nullopt, tokens);
    EXPECT_EQ(error_or(connection.execute_sql("DELETE FROM t WHERE true")), row.outcome);
    // One token serves every request.
    std::vector<std::string> expected = {"POST /token", "POST " + std::string(query_path)};
    for (std::size_t i = 0; i < row.polled; ++i) expected.push_back("GET " + job_path);
    if (row.cancelled)
      expected.push_back("POST /bigquery/v2/projects/p/jobs/job_1/cancel?location=EU");
    EXPECT_EQ(request_lines(), expected);
  }
}

// No request starts once the time is up: with a nanosecond, nothing is sent.
TEST_F(BigQueryConnectionTest, NothingIsSentWithoutTimeLeft) {
  stand_in_.answer({{token_path, {200, token_answer}}});
  const BigQueryConnection connection(config(std::nullopt, std::nullopt, "1ns"), std::nullopt,
                                      tokens_);
  EXPECT_EQ(error_or(connection.execute_sql("DELETE FROM t WHERE true")),
            "query failed: query did not finish within 1ns");
  EXPECT_EQ(connection.query_scalar("SELECT 1").error().to_string(),
            "query failed: query did not finish within 1ns");
  EXPECT_EQ(request_lines(), std::vector<std::string>{});
}

// A job still running at the time limit is waited for until the limit, then given up on and
// cancelled, with its location. The limit leaves a loaded machine seconds for the token and the
// query before the first poll.
TEST_F(BigQueryConnectionTest, ExecuteSqlGivesUpOnAJobStillRunningAtTheTimeoutAndCancelsIt) {
  const std::string cancel_us = "/bigquery/v2/projects/p/jobs/j/cancel?location=US";
  stand_in_.answer({{token_path, {200, token_answer}},
                    {query_path, {200, R"({"jobComplete": false,
                              "jobReference": {"projectId": "p", "jobId": "j", "location": "US"}})"}},
                    {"/bigquery/v2/projects/p/jobs/j?location=US",
                     {200, R"({"jobReference": {"projectId": "p", "jobId": "j", "location": "US"},
                  "status": {"state": "RUNNING"}})"}},
                    {cancel_us, {200, R"({"kind": "bigquery#jobCancelResponse"})"}}});
  const BigQueryConnection connection(config(std::nullopt, std::nullopt, "3s"), std::nullopt,
                                      tokens_);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_or(connection.execute_sql("UPDATE t SET a = 1 WHERE true")),
            "query failed: job j did not finish within 3s");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  const auto requests = stand_in_.take_requests();
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[2]["path"], "/bigquery/v2/projects/p/jobs/j?location=US");
  const auto& last = requests.back();
  EXPECT_EQ(last["method"].get<std::string>() + " " + last["path"].get<std::string>(),
            "POST " + cancel_us);
  EXPECT_EQ(header_of(last, "Authorization"), "Bearer tok-1");
  EXPECT_EQ(last["body"], "");
}

// The first answer comes after the whole limit: the query is not waited for any longer, and its
// job is cancelled. The answer is held until half of the request's grace past the limit, counted
// from before the query's start, so that it comes after the limit and before the request gives
// up, however long the token and the connection took; the limit leaves them seconds.
TEST_F(BigQueryConnectionTest, QueryTimeLimitCountsFromTheQuerysStart) {
  const fs::path released = stand_in_.dir().path() / "released";
  stand_in_.answer(
      {{token_path, {200, token_answer}},
       {query_path,
        {.body = R"({"jobComplete": false, "jobReference": {"projectId": "p", "jobId": "j"}})",
         .hold_until = released}},
       {"/bigquery/v2/projects/p/queries/j",
        {200, R"({"jobComplete": true, "jobReference": {"projectId": "p", "jobId": "j"},
                  "rows": []})"}}});
  const BigQueryConnection connection(config(std::nullopt, std::nullopt, "3s"), std::nullopt,
                                      tokens_);
  const auto start = std::chrono::steady_clock::now();
  const std::jthread releaser([&] {
    std::this_thread::sleep_until(start + std::chrono::seconds(3) +
                                  std::chrono::milliseconds(answer_grace) / 2);
    stand_in_.dir().write("released", "");
  });
  auto value = connection.query_scalar("SELECT 1");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().to_string(), "query failed: job j did not finish within 3s");
  EXPECT_EQ(request_lines(),
            (std::vector<std::string>{"POST /token", "POST " + std::string(query_path),
                                      "POST /bigquery/v2/projects/p/jobs/j/cancel"}));
}

// A service that holds a request past the wait it was asked for does not hold the call: the
// request ends a second after the limit.
TEST_F(BigQueryConnectionTest, ARequestHeldPastTheLimitEndsWithIt) {
  stand_in_.answer({{token_path, {200, token_answer}}, {query_path, {200, "{}", 30000}}});
  const BigQueryConnection connection(config(std::nullopt, std::nullopt, "1s"), std::nullopt,
                                      tokens_);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connection.query_scalar("SELECT 1").error().to_string(),
            "query failed: query did not finish within 1s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Every request that BigQuery may hold asks for a wait of the time left, which shrinks from one
// poll to the next and never outlasts the limit.
TEST_F(BigQueryConnectionTest, PollsAskForTheTimeLeft) {
  stand_in_.answer_in_turn({{token_path, {{200, token_answer}}},
                            {query_path, {{200, pending}}},
                            {results,
                             {{200, pending},
                              {200, pending},
                              {200, R"({"jobComplete": true, "rows": [{"f": [{"v": "7"}]}],
                                        "jobReference": {"projectId": "p", "jobId": "j",
                                                         "location": "EU"}})"}}}});
  const BigQueryConnection connection(config(std::nullopt, std::nullopt, "30s"), std::nullopt,
                                      tokens_);
  auto value = connection.query_scalar("SELECT 7");
  ASSERT_TRUE(value) << value.error().to_string();
  EXPECT_EQ(*value, "7");
  std::vector<std::uint32_t> waits;
  for (const auto& request : stand_in_.take_requests()) {
    const std::string path = request["path"];
    if (path == query_path) {
      waits.push_back(nlohmann::json::parse(request["body"].get<std::string>())["timeoutMs"]);
    } else if (path.starts_with(results + "&timeoutMs=")) {
      waits.push_back(std::stoul(path.substr(results.size() + 11)));
    }
  }
  ASSERT_EQ(waits.size(), 4u);
  EXPECT_LE(waits[0], 30000u);
  for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_LT(waits[i], waits[i - 1]) << i;
}

// Once the query's job is named, a "getQueryResults" answer is its own only when it names that
// job: another job's rows, or an answer that names none (`{}` among them), are no result of it.
// The job may still run, so it is cancelled.
TEST_F(BigQueryConnectionTest, APollTakesOnlyTheJobsOwnAnswer) {
  struct Row {
    const char* name;
    const char* answer;
    std::string outcome;  // the value as compact JSON, or the error's text
  };
  const Row rows[] = {
      {"own_rows",
       R"({"jobComplete": true, "jobReference": {"projectId": "p", "jobId": "j", "location": "EU"},
           "rows": [{"f": [{"v": "7"}]}]})",
       R"("7")"},
      {"rows_of_another_job",
       R"({"jobComplete": true, "jobReference": {"projectId": "p", "jobId": "k", "location": "EU"},
           "rows": [{"f": [{"v": "7"}]}]})",
       "query failed: the answer for job j in EU names job k in EU instead"},
      {"rows_naming_no_job", R"({"jobComplete": true, "rows": [{"f": [{"v": "7"}]}]})",
       "query failed: the answer for job j in EU names no job"},
      {"empty_answer", "{}", "query failed: the answer for job j in EU names no job"},
      // Its own rows are not its result until the answer says the query has finished.
      {"own_rows_without_jobComplete",
       R"({"jobReference": {"projectId": "p", "jobId": "j", "location": "EU"},
           "rows": [{"f": [{"v": "7"}]}]})",
       "query failed: the answer for job j in EU does not say the job has finished"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer({{token_path, {200, token_answer}},
                      {query_path, {200, pending}},
                      {results, {200, row.answer}},
                      {cancel, {200, R"({"kind": "bigquery#jobCancelResponse"})"}}});
    const BigQueryTokens tokens(platform::time::system_clock());
    const BigQueryConnection connection(config(), std::nullopt, tokens);
    const auto value = connection.query_scalar("SELECT 7");
    EXPECT_EQ(value ? value->dump() : value.error().to_string(), row.outcome);
    std::vector<std::string> expected = {"POST /token", "POST " + std::string(query_path),
                                         "GET " + results};
    if (!value) expected.push_back("POST " + cancel);
    std::vector<std::string> lines;
    for (const std::string& line : request_lines()) {
      lines.push_back(std::regex_replace(line, std::regex("&timeoutMs=\\d+$"), ""));
    }
    EXPECT_EQ(lines, expected);
  }
}

// A later page of a finished query's results is read only when it names the query's job; the job
// has finished, so nothing is cancelled.
TEST_F(BigQueryConnectionTest, APageTakesOnlyTheJobsOwnAnswer) {
  const std::string page = "/bigquery/v2/projects/p/queries/j?location=EU&pageToken=2";
  const std::string first = R"({"jobComplete": true, "pageToken": "2",
      "jobReference": {"projectId": "p", "jobId": "j", "location": "EU"},
      "schema": {"fields": [{"name": "n"}]}, "rows": [{"f": [{"v": "1"}]}]})";
  struct Row {
    const char* name;
    const char* answer;
    std::string outcome;  // the rows as compact JSON, or the error's text
  };
  const Row rows[] = {
      {"own_page",
       R"({"jobComplete": true, "jobReference": {"projectId": "p", "jobId": "j", "location": "EU"},
           "rows": [{"f": [{"v": "2"}]}]})",
       R"([{"n":"1"},{"n":"2"}])"},
      {"own_page_without_rows",
       R"({"jobComplete": true, "jobReference": {"projectId": "p", "jobId": "j", "location": "EU"}})",
       R"([{"n":"1"}])"},
      {"own_page_not_saying_finished",
       R"({"jobReference": {"projectId": "p", "jobId": "j", "location": "EU"},
           "rows": [{"f": [{"v": "2"}]}]})",
       "query failed: the answer for job j in EU does not say the job has finished"},
      {"page_of_another_job",
       R"({"jobReference": {"projectId": "p", "jobId": "k", "location": "EU"},
           "rows": [{"f": [{"v": "2"}]}]})",
       "query failed: the answer for job j in EU names job k in EU instead"},
      {"page_naming_no_job", R"({"rows": [{"f": [{"v": "2"}]}]})",
       "query failed: the answer for job j in EU names no job"},
  };
  const BigQueryConnection connection(config(), std::nullopt, tokens_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer(
        {{token_path, {200, token_answer}}, {query_path, {200, first}}, {page, {200, row.answer}}});
    const auto read = connection.query_rows("SELECT n");
    EXPECT_EQ(read ? nlohmann::json(*read).dump() : read.error().to_string(), row.outcome);
    std::vector<std::string> paths;
    for (const auto& request : stand_in_.take_requests()) {
      if (request["path"] != token_path) paths.push_back(request["path"]);
    }
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_TRUE(paths[1].starts_with(page + "&timeoutMs=")) << paths[1];
  }
}

// Results that lead back to a page they gave before, at once or after others, fail at the first
// page token seen again instead of being read until the time limit; the job has finished, so
// nothing is cancelled.
TEST_F(BigQueryConnectionTest, ResultsThatLeadBackToAPageFailAtOnce) {
  const nlohmann::json job = {{"projectId", "p"}, {"jobId", "j"}, {"location", "EU"}};
  // A page of the job's results holding the one row `n`, naming `next` as the next page (none: the
  // last page).
  const auto page = [&](const char* n, const char* next) {
    nlohmann::json answer = {
        {"jobComplete", true}, {"jobReference", job}, {"rows", {{{"f", {{{"v", n}}}}}}}};
    if (next != nullptr) answer["pageToken"] = next;
    return answer;
  };
  nlohmann::json first = page("1", "2");
  first["schema"] = {{"fields", {{{"name", "n"}}}}};
  const std::string seen_before =
      "query failed: the answer for job j in EU names as its next page a page token seen before "
      "in its results";
  struct Row {
    const char* name;
    std::map<std::string, nlohmann::json> pages;  // by the page token that asks for them
    std::string outcome;                          // the rows as compact JSON, or the error's text
    std::vector<std::string> tokens_asked;
  };
  const Row rows[] = {
      {"three_pages",
       {{"2", page("2", "3")}, {"3", page("3", nullptr)}},
       R"([{"n":"1"},{"n":"2"},{"n":"3"}])",
       {"2", "3"}},
      {"token_repeated", {{"2", page("2", "2")}}, seen_before, {"2"}},
      {"back_to_the_first_token",
       {{"2", page("2", "3")}, {"3", page("3", "2")}},
       seen_before,
       {"2", "3"}},
      {"back_to_a_page_two_before",
       {{"2", page("2", "3")}, {"3", page("3", "4")}, {"4", page("4", "3")}},
       seen_before,
       {"2", "3", "4"}},
  };
  // A limit that ends a query going round its pages well before the test's own.
  const BigQueryConnection connection(config(std::nullopt, std::nullopt, "30s"), std::nullopt,
                                      tokens_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, Answer> answers = {{token_path, {200, token_answer}},
                                             {query_path, {200, first.dump()}}};
    for (const auto& [token, answer] : row.pages) {
      answers[results + "&pageToken=" + token] = {200, answer.dump()};
    }
    stand_in_.answer(answers);
    const auto read = connection.query_rows("SELECT n");
    EXPECT_EQ(read ? nlohmann::json(*read).dump() : read.error().to_string(), row.outcome);
    std::vector<std::string> tokens_asked;
    for (const std::string& line : request_lines()) {
      static const std::regex asked("^GET .*&pageToken=([^&]*)&timeoutMs=\\d+$");
      if (std::smatch match; std::regex_match(line, match, asked)) tokens_asked.push_back(match[1]);
    }
    EXPECT_EQ(tokens_asked, row.tokens_asked);
  }
}

// A caller that gives up (its stop, or its deadline) ends the wait at once, even one BigQuery
// holds, and the job is cancelled; with a deadline, the first request asks for no longer a wait.
TEST_F(BigQueryConnectionTest, AnAbandonedQueryIsCancelled) {
  for (const bool by_deadline : {false, true}) {
    SCOPED_TRACE(by_deadline ? "deadline" : "stop");
    stand_in_.answer({{token_path, {200, token_answer}},
                      {query_path, {200, pending, 0, {}, by_deadline}},
                      {results, {200, pending, 0, {}, true}},
                      {cancel, {200, "{}"}}});
    const BigQueryTokens tokens(platform::time::system_clock());
    const BigQueryConnection connection(config(std::nullopt, std::nullopt, "1h"), std::nullopt,
                                        tokens);
    std::stop_source stop;
    CallerLimit caller{stop.get_token(), std::nullopt};
    if (by_deadline) caller.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::jthread stopper;
    if (!by_deadline) {
      // Stops once the first poll, which the service holds for an hour, is under way.
      stopper = std::jthread([&] {
        while (requests_seen() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    auto value = connection.query_scalar_stoppable("SELECT 1", caller);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().to_string(), "query failed: query stopped before it finished");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    stopper = {};
    const auto requests = stand_in_.take_requests();
    ASSERT_GE(requests.size(), 3u);
    if (by_deadline) {
      const std::uint32_t wait =
          nlohmann::json::parse(requests[1]["body"].get<std::string>())["timeoutMs"];
      EXPECT_LE(wait, 2000u);
    }
    const auto& last = requests.back();
    EXPECT_EQ(last["method"].get<std::string>() + " " + last["path"].get<std::string>(),
              "POST " + cancel);
  }
}

// A token exchange under way ends with the operation that waits for it, whether its caller stops
// (serve's shutdown, a condition's limit) or the host is interrupted: within about a second, not
// when the token endpoint answers.
TEST_F(BigQueryConnectionTest, ATokenExchangeEndsWithTheOperationsStopOrAnInterrupt) {
  using Clock = std::chrono::steady_clock;
  for (const bool by_interrupt : {false, true}) {
    SCOPED_TRACE(by_interrupt ? "host interrupt" : "stop");
    stand_in_.answer({{token_path, {200, token_answer, 60000}}, {query_path, {200, "{}"}}});
    // Credentials whose token is not kept yet.
    const BigQueryTokens tokens(platform::time::system_clock());
    const BigQueryConnection connection(config(), std::nullopt, tokens);
    std::stop_source stop;
    std::optional<Clock::time_point> stopped;
    std::jthread stopper([&] {
      if (!stand_in_.wait_for_request("POST", token_path, std::chrono::seconds(30))) return;
      stopped = Clock::now();
      if (by_interrupt) {
        platform::process::announce_host_interrupt();
      } else {
        stop.request_stop();
      }
    });
    auto value = connection.query_scalar_stoppable("SELECT 1", {stop.get_token()});
    const Clock::time_point returned = Clock::now();
    stopper.join();
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().to_string(), "query failed: query stopped before it finished");
    ASSERT_TRUE(stopped);
    EXPECT_LT(returned - *stopped, std::chrono::milliseconds(2500));
    EXPECT_EQ(request_lines(), std::vector<std::string>{"POST /token"});
  }
}

// A cancel that BigQuery does not answer ends within its own limit, its token included, counted
// from its start, and an interrupt of the host ends it at once, even when an interrupt was what
// abandoned the query; either way the outcome stays that of what ended the query.
TEST_F(BigQueryConnectionTest, ACancelEndsWithinItsLimitOrAtAnInterrupt) {
  using Clock = std::chrono::steady_clock;
  struct Row {
    const char* name;
    const char* limit;
    bool interrupted_query;   // an interrupt abandons the query while its poll is held
    bool interrupted_cancel;  // an interrupt comes once the cancel is under way
    std::string outcome;
  };
  const Row rows[] = {
      // Limits that leave a loaded machine seconds for the token and the query before them.
      {"unanswered", "3s", false, false, "query failed: job j did not finish within 3s"},
      {"interrupted", "3s", false, true, "query failed: job j did not finish within 3s"},
      {"interrupted_twice", "1h", true, true, "query failed: query stopped before it finished"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer({{token_path, {200, token_answer}},
                      {query_path, {200, pending}},
                      {results, {200, pending, 0, {}, true}},
                      {cancel, {200, "{}", 60000}}});
    // Credentials whose token is not kept yet: each row's token is its first request.
    const BigQueryTokens tokens(platform::time::system_clock());
    const BigQueryConnection connection(config(std::nullopt, std::nullopt, row.limit), std::nullopt,
                                        tokens);
    std::optional<Clock::time_point> cancelling;  // once the cancel was seen under way
    std::jthread watcher([&] {
      if (row.interrupted_query) {
        // Once the first poll (after the token and the query), which the service holds, is
        // under way.
        while (requests_seen() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        platform::process::announce_host_interrupt();
      }
      if (!stand_in_.wait_for_request("POST", cancel, std::chrono::seconds(30))) return;
      cancelling = Clock::now();
      if (row.interrupted_cancel) platform::process::announce_host_interrupt();
    });
    EXPECT_EQ(connection.query_scalar("SELECT 1").error().to_string(), row.outcome);
    const Clock::time_point returned = Clock::now();
    watcher.join();
    ASSERT_TRUE(cancelling);
    // The whole cancel within its limit, a tenth of it to spare; an interrupt ends it within
    // about a second.
    const std::chrono::milliseconds bound = cancel_limit;
    EXPECT_LT(returned - *cancelling,
              row.interrupted_cancel ? std::chrono::milliseconds(2500) : bound + bound / 10);
    stand_in_.take_requests();
  }
}

// Every request that starts a job hands BigQuery the operation's time left as the job's own
// limit, so that BigQuery ends a job that nobody can cancel: here what the token left of it.
TEST_F(BigQueryConnectionTest, AJobIsHandedTheTimeLeftAsItsOwnLimit) {
  const fs::path file = stand_in_.dir().write("rows.jsonl", "{}\n");
  for (const bool load : {false, true}) {
    SCOPED_TRACE(load ? "load" : "query");
    stand_in_.answer({{token_path, {200, token_answer, 1000}},
                      {query_path, {200, finished(R"("rows": [{"f": [{"v": "1"}]}])")}},
                      {load_path, {200, R"({"jobReference": {"projectId": "p", "jobId": "load_1"},
                                 "status": {"state": "DONE"}})"}}});
    // Credentials whose token is not kept yet.
    const BigQueryTokens tokens(platform::time::system_clock());
    const BigQueryConnection connection(config(std::nullopt, std::nullopt, "20s"), std::nullopt,
                                        tokens);
    const auto start = std::chrono::steady_clock::now();
    if (load) {
      EXPECT_EQ(error_or(connection.load_jsonl("d", "t", {}, file)), "");
    } else {
      EXPECT_TRUE(connection.query_scalar("SELECT 1"));
    }
    const auto took =
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const auto requests = stand_in_.take_requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string body = requests[1]["body"];
    std::smatch limit;
    ASSERT_TRUE(std::regex_search(body, limit, std::regex(R"re("jobTimeoutMs": ?"(\d+)")re")))
        << body;
    // The limit less the token's second at least, and less no more than the whole call took.
    const long long millis = std::stoll(limit[1]);
    EXPECT_GE(millis, 20000 - took.count());
    EXPECT_LE(millis, 19000);
    if (!load) {
      EXPECT_EQ(millis, nlohmann::json::parse(body)["timeoutMs"].get<long long>());
    }
  }
}

// A statement is done only when its answer says "jobComplete" true and names its job; an answer
// that names no job (`{}` among them, or a job of a blank id) shows nothing done, and nothing is
// asked of it.
TEST_F(BigQueryConnectionTest, ExecuteSqlOnFinishedOrFailedAnswers) {
  struct Row {
    const char* name;
    std::string answer;
    std::string outcome;
  };
  const Row rows[] = {
      {"complete", finished(R"("numDmlAffectedRows": "2")"), ""},
      {"empty", R"({})",
       "query failed: the answer to the query names no job and does not say it has finished"},
      {"affected_rows_alone", R"({"numDmlAffectedRows": "2"})",
       "query failed: the answer to the query names no job and does not say it has finished"},
      {"complete_naming_no_job", R"({"jobComplete": true})",
       "query failed: the answer to the query says it has finished but names no job"},
      {"complete_with_a_blank_job_id",
       R"({"jobComplete": true, "jobReference": {"projectId": "p", "jobId": " "}})",
       "query failed: the answer to the query says it has finished but names no job"},
      {"complete_not_a_boolean", R"({"jobComplete": "true", "numDmlAffectedRows": "2"})",
       "query failed: the answer to the query names no job and does not say it has finished"},
      {"errors_before_waiting",
       R"({"jobComplete": false, "errors": [{"message": "bad"}], "jobReference": {}})",
       "query failed: execute_sql error: bad"},
      {"unfinished_without_reference", R"({"jobComplete": false})",
       "query failed: the job has not finished and its answer names no job to wait for"},
      {"unfinished_with_an_empty_job_id",
       R"({"jobComplete": false, "jobReference": {"projectId": "p", "jobId": ""}})",
       "query failed: the job has not finished and its answer names no job to wait for"},
      {"unfinished_with_a_blank_project",
       R"({"jobComplete": false, "jobReference": {"projectId": "\t", "jobId": "j"}})",
       "query failed: the job has not finished and its answer names no job to wait for"},
      {"unfinished_reference_without_job", R"({"jobComplete": false, "jobReference": {}})",
       "http error: missing field `projectId`"},
  };
  const BigQueryConnection connection(config(), std::nullopt, tokens_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer({{token_path, {200, token_answer}}, {query_path, {200, row.answer}}});
    EXPECT_EQ(error_or(connection.execute_sql("MERGE x")), row.outcome);
    // The token, when not kept yet, and the query: no poll, no cancel.
    for (const std::string& line : request_lines()) {
      EXPECT_TRUE(line == "POST /token" || line == "POST " + std::string(query_path)) << line;
    }
  }
}

TEST_F(BigQueryConnectionTest, LoadSendsTheFileAsTheSecondPartOfOneUpload) {
  const std::string rows = "{\"a\": 1}\r\n{\"a\": \"\\u00e9\"}\n\xff";
  const fs::path file = stand_in_.dir().write("rows.jsonl", rows);
  stand_in_.answer({{token_path, {200, token_answer}},
                    {"/upload/bigquery/v2/projects/runner/jobs?uploadType=multipart",
                     {200, R"({"jobReference": {"projectId": "runner", "jobId": "load_1"},
                               "status": {"state": "DONE"}})"}}});
  const BigQueryConnection connection(config(std::nullopt, "runner", "5s"), std::nullopt, tokens_);
  const auto before = platform::time::epoch_nanos(platform::time::system_clock().now());
  const TableColumn columns[] = {{"a", ColumnType::integer}};
  EXPECT_EQ(error_or(connection.load_jsonl("logs", "_staging_sync_logs", columns, file)), "");
  const auto after = platform::time::epoch_nanos(platform::time::system_clock().now());

  const auto requests = stand_in_.take_requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& upload = requests[1];
  EXPECT_EQ(upload["path"], "/upload/bigquery/v2/projects/runner/jobs?uploadType=multipart");
  EXPECT_EQ(header_of(upload, "Authorization"), "Bearer tok-1");
  const std::string content_type = header_of(upload, "Content-Type");
  std::smatch boundary;
  ASSERT_TRUE(
      std::regex_match(content_type, boundary,
                       std::regex("multipart/related; boundary=(vesk_boundary_([0-9a-f]+))")))
      << content_type;
  const std::uint64_t nanos = std::stoull(boundary[2], nullptr, 16);
  EXPECT_GE(nanos, before);
  EXPECT_LE(nanos, after);
  const std::string b = boundary[1];
  // The job's own limit is the load's time left, here under its 5 seconds.
  std::smatch limit;
  const std::string body = upload["body"];
  ASSERT_TRUE(std::regex_search(body, limit, std::regex(R"re("jobTimeoutMs":"(\d+)")re")));
  const std::string job_timeout = limit[1];
  EXPECT_GT(std::stoul(job_timeout), 0u);
  EXPECT_LE(std::stoul(job_timeout), 5000u);
  EXPECT_EQ(
      upload["body"],
      "--" + b + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
          R"({"configuration":{"jobTimeoutMs":")" + job_timeout +
          R"(","load":{"destinationTable":)" +
          R"({"datasetId":"logs","projectId":"p","tableId":"_staging_sync_logs"},)" +
          R"("schema":{"fields":[{"mode":"NULLABLE","name":"a","type":"INT64"}]},)" +
          R"("sourceFormat":"NEWLINE_DELIMITED_JSON","writeDisposition":"WRITE_TRUNCATE"}}})" +
          "\r\n--" + b + "\r\nContent-Type: application/octet-stream\r\n\r\n" + rows + "\r\n--" +
          b + "--\r\n");
}

TEST_F(BigQueryConnectionTest, LoadFailuresAndItsWaitForThePendingJob) {
  const fs::path file = stand_in_.dir().write("rows.jsonl", "{}\n");
  const std::string job_path = "/bigquery/v2/projects/p/jobs/load_7?location=US";
  const std::string load_pending = R"({"status": {"state": "PENDING"},
                                  "jobReference": {"projectId": "p", "jobId": "load_7",
                                                   "location": "US"}})";
  // The load job as jobs.get answers it, with `status`.
  const auto load_7 = [](const char* status) {
    return std::string(R"({"jobReference": {"projectId": "p", "jobId": "load_7", "location": "US"},
                           "status": )") +
           status + "}";
  };
  struct Row {
    const char* name;
    std::vector<Answer> upload;
    std::vector<Answer> polls;
    std::string outcome;
    std::size_t requests;
    bool cancelled = false;  // the last request is the job's cancel
  };
  const Row rows[] = {
      {"error_result",
       {{200, R"({"status": {"errorResult": {"message": "bad row"}}})"}},
       {},
       "query failed: load job failed: bad row",
       2},
      {"error_result_without_message",
       {{200, R"({"status": {"errorResult": {}}})"}},
       {},
       "http error: json: missing field `message` at line 1 column 29",
       2},
      {"member_twice",
       {{200, R"({"status": null, "status": null})"}},
       {},
       "http error: json: duplicate field `status` at line 1 column 18",
       2},
      {"pending_then_done",
       {{200, load_pending}},
       {{200, load_7(R"({"state": "RUNNING"})")}, {200, load_7(R"({"state": "DONE"})")}},
       "",
       4},
      {"pending_then_failed",
       {{200, load_pending}},
       {{200, load_7(R"({"state": "DONE", "errorResult": {"message": "schema"}})")}},
       "query failed: load job failed: schema",
       3},
      // Another job's completion is not the load's: the load may still run, and is cancelled.
      {"pending_then_another_job_done",
       {{200, load_pending}},
       {{200, R"({"jobReference": {"projectId": "p", "jobId": "load_8", "location": "US"},
                  "status": {"state": "DONE"}})"}},
       "query failed: the answer for job load_7 in US names job load_8 in US instead",
       4,
       true},
      {"upload_refused", {{413, ""}}, {}, "http error: http status: 413", 2},
      // A load is done only when its job's answer says "DONE" and names the job.
      {"done", {{200, load_7(R"({"state": "DONE"})")}}, {}, "", 2},
      {"empty_answer",
       {{200, "{}"}},
       {},
       "query failed: the answer to the load names no job and does not say it has finished",
       2},
      {"done_naming_no_job",
       {{200, R"({"status": {"state": "DONE"}})"}},
       {},
       "query failed: the answer to the load says it has finished but names no job",
       2},
      {"pending_with_a_blank_job_id",
       {{200, R"({"jobReference": {"projectId": "p", "jobId": "", "location": "US"},
                  "status": {"state": "PENDING"}})"}},
       {},
       "query failed: the job has not finished and its answer names no job to wait for",
       2},
      // A job named without its state is asked about until it shows one.
      {"named_without_status",
       {{200, R"({"jobReference": {"projectId": "p", "jobId": "load_7", "location": "US"}})"}},
       {{200, load_7(R"({"state": "RUNNING"})")}, {200, load_7(R"({"state": "DONE"})")}},
       "",
       4},
      {"named_with_a_blank_state",
       {{200, load_7(R"({"state": ""})")}},
       {{200, load_7(R"({"state": "DONE", "errorResult": {"message": "schema"}})")}},
       "query failed: load job failed: schema",
       3},
      {"pending_then_no_status",
       {{200, load_pending}},
       {{200, R"({"jobReference": {"projectId": "p", "jobId": "load_7", "location": "US"}})"}},
       "query failed: the answer for job load_7 in US does not say the job has finished",
       4,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer_in_turn({{token_path, {{200, token_answer}}},
                              {load_path, row.upload},
                              {job_path, row.polls},
                              {"/bigquery/v2/projects/p/jobs/load_7/cancel?location=US",
                               {{200, R"({"kind": "bigquery#jobCancelResponse"})"}}}});
    const BigQueryTokens tokens(platform::time::system_clock());
    const BigQueryConnection connection(config(), std::nullopt, tokens);
    EXPECT_EQ(error_or(connection.load_jsonl("d", "t", {}, file)), row.outcome);
    const auto requests = stand_in_.take_requests();
    ASSERT_EQ(requests.size(), row.requests);
    EXPECT_EQ(requests.back()["path"] == "/bigquery/v2/projects/p/jobs/load_7/cancel?location=US",
              row.cancelled);
  }
}

TEST_F(BigQueryConnectionTest, LoadAsksForTheTokenBeforeReadingTheFile) {
  const fs::path missing = stand_in_.dir().path() / "missing.jsonl";
  stand_in_.answer({{token_path, {200, token_answer}}});
  const BigQueryConnection connection(config(), std::nullopt, tokens_);
  EXPECT_EQ(error_or(connection.load_jsonl("d", "t", {}, missing)),
            "query failed: cannot read JSONL file: No such file or directory (os error 2)");
  EXPECT_EQ(request_lines(), std::vector<std::string>{"POST /token"});
  stand_in_.answer({{token_path, {401, ""}}});
  // Credentials whose token is not kept yet.
  const BigQueryTokens fresh(platform::time::system_clock());
  EXPECT_EQ(
      error_or(BigQueryConnection(config(), std::nullopt, fresh).load_jsonl("d", "t", {}, missing)),
      "http error: http status: 401");
}

TEST(BigQueryConnection, FromACompiledConnection) {
  const auto hour = duration::Duration::from_secs(3600);
  const subprocess::EnvMap identity{{"GOOGLE_APPLICATION_CREDENTIALS", "/keys/adc.json"}};
  struct Row {
    const char* name;
    std::optional<std::string> method;
    std::optional<std::string> keyfile;
    std::string outcome;  // the keyfile used ("-" for none), or the error's text
  };
  const Row rows[] = {
      {"no_method_is_oauth", std::nullopt, "k.json", "-"},
      {"oauth_drops_the_keyfile", "oauth", "k.json", "-"},
      {"service_account", "service-account", "k.json", "k.json"},
      {"service_account_without_keyfile", "service-account", std::nullopt,
       "missing required field 'keyfile' in profile output"},
      {"oauth_secrets_refused", "oauth-secrets", std::nullopt,
       "unsupported adapter type: bigquery auth method 'oauth-secrets'"},
      {"capitals_refused", "Service-Account", "k.json",
       "unsupported adapter type: bigquery auth method 'Service-Account'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto connection = BigQueryConnection::from_resolved("p", "d", "runner", row.method, row.keyfile,
                                                        hour, &identity);
    if (!connection) {
      EXPECT_EQ(connection.error().to_string(), row.outcome);
      continue;
    }
    EXPECT_EQ((*connection)->config().keyfile.value_or("-"), row.outcome);
    EXPECT_EQ((*connection)->config().execution_project, "runner");
    EXPECT_EQ((*connection)->config().timeout, hour);
    EXPECT_EQ((*connection)->identity_env(), identity);
    EXPECT_EQ((*connection)->max_concurrency(), std::nullopt);
  }
}

TEST(BigQueryConnection, FreshnessSql) {
  const BigQueryConnection connection(BigQueryConfig{.project = "p",
                                                     .dataset = "conn_ds",
                                                     .keyfile = std::nullopt,
                                                     .execution_project = std::nullopt,
                                                     .timeout = std::nullopt});
  struct Row {
    const char* name;
    const char* table;
    std::optional<std::string> column;
    const char* sql;  // or the error's text
  };
  const Row rows[] = {
      {"column", "shop.orders", "updated_at", "SELECT MAX(`updated_at`) FROM `shop.orders`"},
      {"column_with_backtick", "shop.orders", "up`d", "SELECT MAX(`up\\`d`) FROM `shop.orders`"},
      {"empty_column_is_a_column", "t", "", "SELECT MAX(``) FROM `t`"},
      {"metadata", "shop.orders", std::nullopt,
       "SELECT MAX(last_modified_time) FROM `shop`.INFORMATION_SCHEMA.PARTITIONS WHERE "
       "table_name = 'orders'"},
      // Table names hold no dot: the last part is the table, the first of three the project.
      {"metadata_project_dataset_table", "other-proj.an.orders", std::nullopt,
       "SELECT MAX(last_modified_time) FROM `other-proj.an`.INFORMATION_SCHEMA.PARTITIONS WHERE "
       "table_name = 'orders'"},
      {"metadata_three_parts_quoted", "p`.d'.t\\", std::nullopt,
       "SELECT MAX(last_modified_time) FROM `p\\`.d\\'`.INFORMATION_SCHEMA.PARTITIONS WHERE "
       "table_name = 't\\\\'"},
      {"metadata_four_parts", "p.d.t.v2", std::nullopt,
       "query failed: invalid BigQuery table name 'p.d.t.v2': more than three parts"},
      {"metadata_quotes", "sh'op.o'rders`", std::nullopt,
       "SELECT MAX(last_modified_time) FROM `sh\\'op`.INFORMATION_SCHEMA.PARTITIONS WHERE "
       "table_name = 'o\\'rders\\`'"},
      {"metadata_without_dataset", "orders", std::nullopt,
       "SELECT MAX(last_modified_time) FROM `conn_ds`.INFORMATION_SCHEMA.PARTITIONS WHERE "
       "table_name = 'orders'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto sql = connection.freshness_sql(row.table, row.column);
    EXPECT_EQ(sql ? *sql : sql.error().to_string(), row.sql);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::bigquery
