#include "runtime/warehouse/snowflake/snowflake_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/host_interrupts.h"
#include "support/net/https_stand_in.h"
#include "support/rsa_test_key.h"

namespace vesk::runtime::warehouse::snowflake {
namespace {

namespace fs = std::filesystem;
using test_support::net::header_of;
using test_support::net::HttpsStandIn;
using Answer = HttpsStandIn::Answer;

constexpr const char* statements = "/api/v2/statements";
constexpr const char* poll_path = "/api/v2/statements/01b2-h1";
// A result names its statement, as the service's every account of a statement does.
constexpr const char* done =
    R"({"code": "090001", "message": "Statement executed successfully.",
        "statementHandle": "01b2-h1"})";
constexpr const char* running =
    R"({"code": "333334", "message": "Asynchronous execution in progress.",
        "statementHandle": "01b2-h1", "statementStatusUrl": "/api/v2/statements/01b2-h1"})";

std::string error_or(const std::expected<void, ConnectionError>& result) {
  return result ? "" : result.error().to_string();
}

// The value of a Snowflake string literal ('...' at the start of `text`, which is moved past it),
// read by the service's rules: '' is a quote, and a backslash starts an escape.
std::string take_literal(std::string_view& text) {
  EXPECT_TRUE(text.starts_with('\''));
  std::string value;
  std::size_t i = 1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        value += '\'';
        ++i;
        continue;
      }
      break;
    }
    if (c != '\\') {
      value += c;
      continue;
    }
    const char escaped = text[++i];
    switch (escaped) {
      case 'b':
        value += '\b';
        break;
      case 'f':
        value += '\f';
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case '0':
        value += '\0';
        break;
      default:
        value += escaped;  // \\, \', \" and any other character stand for themselves
    }
  }
  text.remove_prefix(i + 1);
  return value;
}

// The values an INSERT statement of a load carries, read back from its literals.
std::vector<std::string> inserted_values(const std::string& statement) {
  std::string_view rest = statement;
  const std::size_t values = rest.find(" FROM VALUES ");
  EXPECT_NE(values, std::string_view::npos) << statement;
  rest.remove_prefix(values + 13);
  std::vector<std::string> out;
  while (rest.starts_with('(')) {
    rest.remove_prefix(1);
    out.push_back(take_literal(rest));
    EXPECT_TRUE(rest.starts_with(')')) << rest.substr(0, 20);
    rest.remove_prefix(1);
    if (rest.starts_with(", ")) rest.remove_prefix(2);
  }
  EXPECT_TRUE(rest.empty()) << rest.substr(0, 20);
  return out;
}

// Snowflake's host for the account "acct", served by the stand-in; the key is a PKCS#8 file.
class SnowflakeConnectionTest : public ::testing::Test {
 protected:
  static SnowflakeConfig config(const char* timeout = nullptr) {
    return SnowflakeConfig{
        .account = "acct",
        .user = "loader",
        .database = "RAW",
        .schema = "PUBLIC",
        .warehouse = "WH",
        .role = std::nullopt,
        .private_key_path = test_support::rsa_test_key().private_pem.string(),
        .timeout = timeout ? std::optional(*duration::Duration::parse(timeout)) : std::nullopt};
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

  // The statement texts of the requests since the last call, which must all be statements.
  std::vector<std::string> sent_statements() const {
    std::vector<std::string> texts;
    for (const auto& request : stand_in_.take_requests()) {
      EXPECT_EQ(request["path"], statements);
      texts.push_back(nlohmann::json::parse(request["body"].get<std::string>())["statement"]);
    }
    return texts;
  }

  fs::path write_file(const std::string& name, const std::string& text) const {
    return stand_in_.dir().write(name, text);
  }

  HttpsStandIn stand_in_{{"acct.snowflakecomputing.com"}};
};

TEST_F(SnowflakeConnectionTest, ExecuteSqlSucceedsOnlyOnTheSuccessCode) {
  struct Row {
    const char* name;
    Answer answer;
    std::string outcome;  // "" on success, else the error's text
  };
  const Row rows[] = {
      {"success_code", {200, done}, ""},
      // A result set names its statement and carries its metadata: without a code, a success.
      {"result_set_without_code",
       {200,
        R"({"statementHandle": "01b2-h1", "resultSetMetaData": {"rowType": [{"name": "X"}]},
            "data": [["x"]]})"},
       ""},
      {"other_code",
       {200, R"({"code": "002003", "message": "Object 'T' does not exist."})"},
       "query failed: Snowflake error 002003: Object 'T' does not exist."},
      {"code_without_message",
       {200, R"({"code": "000123"})"},
       "query failed: Snowflake error 000123: "},
      {"running_without_handle",
       {202, R"({"code": "333334", "message": "m"})"},
       "query failed: the statement has not finished and its answer names no statement to wait "
       "for"},
      // A statement that fails is answered 422 with a QueryFailureStatus.
      {"failed",
       {422,
        R"({"code": "002003", "sqlState": "02000",
            "message": "SQL compilation error:\nObject 'T' does not exist or not authorized.",
            "statementHandle": "01b2-f1", "statementStatusUrl": "/api/v2/statements/01b2-f1"})"},
       "query failed: Snowflake error 002003: SQL compilation error:\nObject 'T' does not exist "
       "or not authorized."},
      {"failed_without_a_handle",
       {422, R"({"code": "002003", "message": "m"})"},
       "query failed: Snowflake error 002003: m"},
      {"failed_without_a_failure_status", {422, "<html>"}, "http error: http status: 422"},
      {"failed_without_a_code",
       {422, R"({"message": "m", "statementHandle": "01b2-f1"})"},
       "http error: http status: 422"},
      // Any other error status that carries the service's account of the statement.
      {"aborted",
       {500,
        R"({"code": "000603", "sqlState": "XX000", "statementHandle": "01b2-f2",
            "message": "SQL execution internal error: Processing aborted due to error 300010."})"},
       "query failed: Snowflake error 000603: SQL execution internal error: Processing aborted "
       "due to error 300010."},
      {"unauthorized",
       {401, R"({"code": "390144", "message": "JWT token is invalid."})"},
       "http error: http status: 401"},
      // Ended by the service at the timeout it was sent, which the limit's own message tells.
      {"timed_out",
       {408,
        R"({"code": "000630", "sqlState": "57014", "statementHandle": "01b2-t1",
            "message": "Statement reached its timeout of 3,600 second(s) and was canceled."})"},
       "query failed: statement 01b2-t1 did not finish within 1h"},
      {"timed_out_without_a_query_status", {408, "<html>"}, "http error: http status: 408"},
      {"not_json",
       {200, "<html>"},
       "query failed: failed to parse Snowflake response: syntax error while parsing value - "
       "invalid literal at line 1 column 1"},
      {"too_large",
       {200, std::string(10 * 1024 * 1024 + 1, ' ')},
       "query failed: failed to parse Snowflake response: response body is larger than 10485760 "
       "bytes"},
  };
  const SnowflakeConnection connection(config());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer({{statements, row.answer}});
    EXPECT_EQ(error_or(connection.execute_sql("MERGE INTO t USING s ON t.k = s.k")), row.outcome);
    EXPECT_EQ(request_lines(), std::vector<std::string>{"POST /api/v2/statements"});
  }
}

TEST_F(SnowflakeConnectionTest, ExecuteSqlWaitsForAStatementStillRunning) {
  const auto none = [](int status) {
    return "query failed: the answer for statement 01b2-h1 (status " + std::to_string(status) +
           ") names no statement";
  };
  const auto of_other = [](int status) {
    return "query failed: the answer for statement 01b2-h1 (status " + std::to_string(status) +
           ") names statement 01b2-other instead";
  };
  struct Row {
    const char* name;
    const char* timeout;
    std::vector<Answer> polls;
    std::string outcome;
    std::size_t polled;  // polls seen
    // Whether the wait gave up on a poll that failed, and so cancelled the statement: a poll's
    // failure does not say the statement has ended, unless its answer says so (408, 422).
    bool cancelled;
  };
  const Row rows[] = {
      {"finishes", "1h", {{202, running}, {200, done}}, "", 2, false},
      {"finishes_without_code",
       nullptr,
       {{200, R"({"statementHandle": "01b2-h1", "resultSetMetaData": {"rowType": []},
                  "data": []})"}},
       "",
       1,
       false},
      {"ends_with_another_code",
       "1h",
       {{202, running}, {200, R"({"code": "000604", "message": "SQL execution canceled",
                  "statementHandle": "01b2-h1"})"}},
       "query failed: Snowflake error 000604: SQL execution canceled",
       2,
       false},
      {"fails_while_running",
       "1h",
       {{202, running},
        {422, R"({"code": "100038", "sqlState": "22018", "statementHandle": "01b2-h1",
                  "message": "Numeric value 'x' is not recognized"})"}},
       "query failed: Snowflake error 100038: Numeric value 'x' is not recognized",
       2,
       false},
      {"poll_refused",
       "1h",
       {{503, "busy"}},
       "http error: http status: 503 (the answer for statement 01b2-h1)",
       1,
       true},
      // The service's clock ended the statement first: no cancel follows.
      {"ended_by_the_service",
       "1h",
       {{408, R"({"code": "000630", "message": "Statement reached its timeout.",
                  "statementHandle": "01b2-h1"})"}},
       "query failed: statement 01b2-h1 did not finish within 1h",
       1,
       false},
      // An answer to a poll that is not the polled statement's own account, whatever its status,
      // says nothing of it: the statement may still run, so it is cancelled, and the call fails
      // naming it, claiming no limit (an hour is far off).
      {"result_of_another",
       "1h",
       {{202, running},
        {200, R"({"code": "090001", "statementHandle": "01b2-other", "data": [["1"]]})"}},
       of_other(200),
       2,
       true},
      {"result_naming_none",
       "1h",
       {{200, R"({"code": "090001", "data": [["1"]]})"}},
       none(200),
       1,
       true},
      {"empty_result", "1h", {{200, "{}"}}, none(200), 1, true},
      {"running_of_another",
       "1h",
       {{202, R"({"code": "333334", "statementHandle": "01b2-other"})"}},
       of_other(202),
       1,
       true},
      {"running_naming_none", "1h", {{202, R"({"code": "333334"})"}}, none(202), 1, true},
      {"timeout_of_another",
       "1h",
       {{408, R"({"code": "000630", "message": "Statement reached its timeout.",
                  "statementHandle": "01b2-other"})"}},
       of_other(408),
       1,
       true},
      {"failure_of_another",
       "1h",
       {{422, R"({"code": "100038", "message": "Numeric value 'x' is not recognized",
                  "statementHandle": "01b2-other"})"}},
       of_other(422),
       1,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer_in_turn({{statements, {{202, running}}},
                              {poll_path, row.polls},
                              {std::string(poll_path) + "/cancel", {{200, done}}}});
    const SnowflakeConnection connection(config(row.timeout));
    EXPECT_EQ(error_or(connection.execute_sql("INSERT INTO t SELECT 1")), row.outcome);
    auto requests = stand_in_.take_requests();
    ASSERT_EQ(requests.size(), 1 + row.polled + (row.cancelled ? 1 : 0));
    if (row.cancelled) {
      EXPECT_EQ(requests.back()["method"].get<std::string>() + " " +
                    requests.back()["path"].get<std::string>(),
                "POST /api/v2/statements/01b2-h1/cancel");
      requests.pop_back();
    }
    for (std::size_t i = 1; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i]["method"], "GET");
      EXPECT_EQ(requests[i]["path"], poll_path);
      EXPECT_TRUE(header_of(requests[i], "Authorization").starts_with("Bearer ey"));
      EXPECT_EQ(header_of(requests[i], "X-Snowflake-Authorization-Token-Type"), "KEYPAIR_JWT");
      EXPECT_EQ(requests[i]["body"], "");
    }
  }
}

// An answer counts only on proof. A finished answer accounts for its statement with a code or a
// result set (its handle and metadata); anything less shows nothing done and fails the call, a
// statement it names cancelled. A 202 never says the statement has finished, and a handle that is
// empty or only white space names no statement: nothing is addressed to it.
TEST_F(SnowflakeConnectionTest, AnAnswerCountsOnlyOnProof) {
  const std::string nothing =
      "query failed: the answer to the statement (status 200) shows no result: it holds no code "
      "and no result set";
  const std::string nothing_of_h1 =
      "query failed: the answer for statement 01b2-h1 (status 200) shows no result: it holds no "
      "code and no result set";
  const std::string no_handle =
      "query failed: the statement has not finished and its answer names no statement to wait "
      "for";
  const std::string post = "POST /api/v2/statements";
  const std::string poll = std::string("GET ") + poll_path;
  const std::string cancel = std::string("POST ") + poll_path + "/cancel";
  const char* result_set =
      R"({"statementHandle": "01b2-h1", "resultSetMetaData": {"rowType": []}, "data": []})";
  struct Row {
    const char* name;
    Answer first;
    std::vector<Answer> polls;
    std::string outcome;  // "" on success
    std::vector<std::string> requests;
  };
  const Row rows[] = {
      {"empty", {200, "{}"}, {}, nothing, {post}},
      {"rows_alone", {200, R"({"data": [["1"]]})"}, {}, nothing, {post}},
      {"metadata_naming_no_statement",
       {200, R"({"resultSetMetaData": {"rowType": []}, "data": []})"},
       {},
       nothing,
       {post}},
      // The statement it names may still run.
      {"handle_alone",
       {200, R"({"statementHandle": "01b2-h1"})"},
       {},
       nothing_of_h1,
       {post, cancel}},
      {"result_set", {200, result_set}, {}, "", {post}},
      {"accepted_empty", {202, "{}"}, {}, no_handle, {post}},
      {"accepted_with_an_empty_handle",
       {202, R"({"code": "333334", "statementHandle": ""})"},
       {},
       no_handle,
       {post}},
      {"accepted_with_a_blank_handle",
       {202, R"({"code": "333334", "statementHandle": " \t\n"})"},
       {},
       no_handle,
       {post}},
      {"accepted_without_code",
       {202, R"({"statementHandle": "01b2-h1"})"},
       {{200, done}},
       "",
       {post, poll}},
      {"accepted_with_the_success_code",
       {202, R"({"code": "090001", "statementHandle": "01b2-h1"})"},
       {{200, done}},
       "",
       {post, poll}},
      {"polled_handle_alone",
       {202, running},
       {{200, R"({"statementHandle": "01b2-h1"})"}},
       nothing_of_h1,
       {post, poll, cancel}},
      {"polled_result_set", {202, running}, {{200, result_set}}, "", {post, poll}},
      {"polled_accepted_without_code",
       {202, running},
       {{202, R"({"statementHandle": "01b2-h1"})"}, {200, done}},
       "",
       {post, poll, poll}},
      {"polled_result_with_a_blank_handle",
       {202, running},
       {{200, R"({"code": "090001", "statementHandle": "  "})"}},
       "query failed: the answer for statement 01b2-h1 (status 200) names no statement",
       {post, poll, cancel}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer_in_turn({{statements, {row.first}},
                              {poll_path, row.polls},
                              {std::string(poll_path) + "/cancel", {{200, done}}}});
    const SnowflakeConnection connection(config("1h"));
    EXPECT_EQ(error_or(connection.execute_sql("MERGE INTO t USING s ON t.k = s.k")), row.outcome);
    EXPECT_EQ(request_lines(), row.requests);
  }
}

// No request starts once the time is up: with a nanosecond, nothing is sent.
TEST_F(SnowflakeConnectionTest, NothingIsSentWithoutTimeLeft) {
  stand_in_.answer({{statements, {200, done}}});
  const SnowflakeConnection connection(config("1ns"));
  EXPECT_EQ(error_or(connection.execute_sql("INSERT INTO t SELECT 1")),
            "query failed: statement did not finish within 1ns");
  EXPECT_EQ(request_lines(), std::vector<std::string>{});
}

// The service takes a statement timeout of a week at most, and reads 0 as no limit: a zero
// connection limit is none of its own, and a longer one sends the week.
TEST_F(SnowflakeConnectionTest, StatementTimeoutStaysWithinWhatTheServiceTakes) {
  struct Row {
    const char* timeout;
    int sent;
  };
  const Row rows[] = {{"0s", 3600}, {nullptr, 3600}, {"30d", 604800}, {"137y", 604800}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.timeout ? row.timeout : "none");
    stand_in_.answer({{statements, {200, done}}});
    const SnowflakeConnection connection(config(row.timeout));
    EXPECT_EQ(error_or(connection.execute_sql("INSERT INTO t SELECT 1")), "");
    const auto requests = stand_in_.take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(requests[0]["body"].get<std::string>())["timeout"], row.sent);
  }
}

// A statement still running at the time limit is waited for until the limit, then given up on
// and cancelled; the service was told the time left, rounded up to a whole second, so that it ends
// the statement then itself. The limit leaves a loaded machine seconds for the statement's
// exchange before the first poll.
TEST_F(SnowflakeConnectionTest, ExecuteSqlGivesUpOnAStatementStillRunningAtTheTimeout) {
  stand_in_.answer({{statements, {202, running}},
                    {poll_path, {202, running}},
                    {std::string(poll_path) + "/cancel", {200, done}}});
  const SnowflakeConnection connection(config("3.5s"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_or(connection.execute_sql("INSERT INTO t SELECT 1")),
            "query failed: statement 01b2-h1 did not finish within 3.5s");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
  const auto requests = stand_in_.take_requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(requests[0]["body"].get<std::string>())["timeout"], 4);
  EXPECT_EQ(requests[1]["path"], poll_path);
  const auto& last = requests.back();
  EXPECT_EQ(last["method"].get<std::string>() + " " + last["path"].get<std::string>(),
            "POST /api/v2/statements/01b2-h1/cancel");
  EXPECT_TRUE(header_of(last, "Authorization").starts_with("Bearer ey"));
  EXPECT_EQ(header_of(last, "X-Snowflake-Authorization-Token-Type"), "KEYPAIR_JWT");
}

// A cancel that the service does not answer ends within its own limit, counted from its start,
// and an interrupt of the host ends it at once; either way the outcome stays the time limit's.
TEST_F(SnowflakeConnectionTest, ACancelEndsWithinItsLimitOrAtAnInterrupt) {
  using Clock = std::chrono::steady_clock;
  const std::string cancel = std::string(poll_path) + "/cancel";
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "unanswered");
    stand_in_.answer(
        {{statements, {202, running}}, {poll_path, {202, running}}, {cancel, {200, done, 60000}}});
    // A limit that leaves a loaded machine seconds for the statement's exchange before it.
    const SnowflakeConnection connection(config("3s"));
    std::optional<Clock::time_point> cancelling;  // once the cancel was seen under way
    std::jthread watcher([&] {
      if (!stand_in_.wait_for_request("POST", cancel, std::chrono::seconds(30))) return;
      cancelling = Clock::now();
      if (interrupted) platform::process::announce_host_interrupt();
    });
    EXPECT_EQ(error_or(connection.execute_sql("INSERT INTO t SELECT 1")),
              "query failed: statement 01b2-h1 did not finish within 3s");
    const Clock::time_point returned = Clock::now();
    watcher.join();
    ASSERT_TRUE(cancelling);
    // The whole cancel within its limit, a tenth of it to spare; an interrupt ends it within
    // about a second.
    const std::chrono::milliseconds bound = cancel_limit;
    EXPECT_LT(returned - *cancelling,
              interrupted ? std::chrono::milliseconds(2500) : bound + bound / 10);
    stand_in_.take_requests();
  }
}

// The statements of one load share its limit: each carries the time left of it.
TEST_F(SnowflakeConnectionTest, StatementsOfALoadCarryTheTimeLeftOfIt) {
  const fs::path file = write_file("rows.jsonl", "{}\n");
  stand_in_.answer({{statements, {200, done, 1200}}});
  const SnowflakeConnection connection(config("30s"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_or(connection.load_jsonl("s", "t", {}, file)), "");
  const auto took =
      std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  std::vector<int> timeouts;
  for (const auto& request : stand_in_.take_requests()) {
    timeouts.push_back(nlohmann::json::parse(request["body"].get<std::string>())["timeout"]);
  }
  ASSERT_EQ(timeouts.size(), 2u);
  EXPECT_EQ(timeouts[0], 30);
  // Less the first statement's 1.2 seconds at least, and no more than the whole load took.
  EXPECT_LE(timeouts[1], 29);
  EXPECT_GE(timeouts[1], 30 - took.count());
}

TEST_F(SnowflakeConnectionTest, LoadSendsBatchesOfTenThousandLines) {
  std::string text;
  for (int i = 1; i <= 25'000; ++i) text += "{\"n\":" + std::to_string(i) + "}\n";
  const fs::path file = write_file("rows.jsonl", text);
  stand_in_.answer({{statements, {200, done}}});
  const SnowflakeConnection connection(config());
  EXPECT_EQ(error_or(connection.load_jsonl("", "_staging_sync_logs", {}, file)), "");

  const auto sent = sent_statements();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], "CREATE OR REPLACE TABLE \"PUBLIC\".\"_staging_sync_logs\" (data VARIANT)");
  const std::string target = " \"PUBLIC\".\"_staging_sync_logs\" (data) SELECT PARSE_JSON(column1)";
  struct Batch {
    const char* verb;
    int first;
    int last;
  };
  const Batch batches[] = {
      {"INSERT OVERWRITE INTO", 1, 10'000},
      {"INSERT INTO", 10'001, 20'000},
      {"INSERT INTO", 20'001, 25'000},
  };
  for (std::size_t b = 0; b < 3; ++b) {
    SCOPED_TRACE(batches[b].first);
    const std::string& statement = sent[b + 1];
    EXPECT_TRUE(statement.starts_with(batches[b].verb + target)) << statement.substr(0, 80);
    const auto values = inserted_values(statement);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(batches[b].last - batches[b].first + 1));
    EXPECT_EQ(values.front(), "{\"n\":" + std::to_string(batches[b].first) + "}");
    EXPECT_EQ(values.back(), "{\"n\":" + std::to_string(batches[b].last) + "}");
  }
}

TEST_F(SnowflakeConnectionTest, LoadCarriesEachLineExactlyThroughItsLiteral) {
  const std::vector<std::string> documents = {
      R"({"path": "C:\\temp\\new", "quote": "it's \"x\"", "bs": "\b\f\n\r\t\u0000"})",
      R"({"ends_in_backslash": "\\"})",
      " ",
      R"(["\\'", "\\\\", "'\\"])",
  };
  const fs::path file =
      write_file("rows.jsonl", documents[0] + "\r\n\r\n" + documents[1] + "\n\n\n" + documents[2] +
                                   "\r\n" + documents[3]);
  stand_in_.answer({{statements, {200, done}}});
  const SnowflakeConnection connection(config());
  EXPECT_EQ(error_or(connection.load_jsonl("\"an\"\"a\"", "t", {}, file)), "");
  const auto sent = sent_statements();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "CREATE OR REPLACE TABLE \"an\"\"a\".\"t\" (data VARIANT)");
  EXPECT_EQ(inserted_values(sent[1]), documents);
}

// The schema is a Snowflake name like any other; the table name goes exactly as given, so that a
// table made by an earlier load is found again.
TEST_F(SnowflakeConnectionTest, LoadResolvesTheSchema) {
  struct Row {
    const char* name;
    const char* dataset;
    std::string create;  // the first statement, or the error's text when nothing is sent
  };
  const Row rows[] = {
      {"configured_schema", "", "CREATE OR REPLACE TABLE \"PUBLIC\".\"_staging_x\" (data VARIANT)"},
      {"lower_case", "logs", "CREATE OR REPLACE TABLE \"LOGS\".\"_staging_x\" (data VARIANT)"},
      {"quoted", "\"Logs\"", "CREATE OR REPLACE TABLE \"Logs\".\"_staging_x\" (data VARIANT)"},
      {"not_a_name", "\"logs",
       "query failed: invalid Snowflake schema name '\"logs': unbalanced double quote"},
  };
  const fs::path file = write_file("rows.jsonl", "{}\n");
  stand_in_.answer({{statements, {200, done}}});
  const SnowflakeConnection connection(config());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string error = error_or(connection.load_jsonl(row.dataset, "_staging_x", {}, file));
    const auto sent = sent_statements();
    if (!error.empty()) {
      EXPECT_EQ(error, row.create);
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], row.create);
  }
}

TEST_F(SnowflakeConnectionTest, LoadWaitsForEachStatement) {
  const fs::path file = write_file("rows.jsonl", "{}\n");
  stand_in_.answer_in_turn({{statements, {{202, running}}}, {poll_path, {{200, done}}}});
  const SnowflakeConnection connection(config());
  EXPECT_EQ(error_or(connection.load_jsonl("s", "t", {}, file)), "");
  EXPECT_EQ(request_lines(), (std::vector<std::string>{
                                 "POST /api/v2/statements", "GET /api/v2/statements/01b2-h1",
                                 "POST /api/v2/statements", "GET /api/v2/statements/01b2-h1"}));
}

// Whatever an operation reads of a statement, it reads it only once the statement has
// succeeded: a final answer under a failing code is the statement's failure, however much of a
// result it carries (a value that a condition would take as ready, rows, further partitions),
// whether it came at once or after a wait. Nothing more is asked for, and nothing is cancelled.
TEST_F(SnowflakeConnectionTest, EveryOperationFailsOnAFailingCodeWhateverItCarries) {
  const std::string failed =
      R"({"code": "000904", "message": "invalid identifier", "statementHandle": "01b2-h1",
          "resultSetMetaData": {"rowType": [{"name": "X"}],
                                "partitionInfo": [{"rowCount": 1}, {"rowCount": 1}]},
          "data": [["true"]]})";
  const fs::path file = write_file("rows.jsonl", "{}\n");
  using Operation = std::function<std::string(const SnowflakeConnection&)>;
  const auto error_of = [](const auto& result) {
    return result ? std::string() : result.error().to_string();
  };
  struct Row {
    const char* name;
    Operation operation;
  };
  const Row rows[] = {
      {"execute_sql", [&](const auto& c) { return error_of(c.execute_sql("SELECT x FROM t")); }},
      {"query_scalar", [&](const auto& c) { return error_of(c.query_scalar("SELECT x FROM t")); }},
      {"query_scalar_stoppable",
       [&](const auto& c) { return error_of(c.query_scalar_stoppable("SELECT x FROM t", {})); }},
      {"query_rows", [&](const auto& c) { return error_of(c.query_rows("SELECT x FROM t")); }},
      {"load_jsonl", [&](const auto& c) { return error_of(c.load_jsonl("s", "t", {}, file)); }},
  };
  const SnowflakeConnection connection(config("1h"));
  for (const bool waited : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (waited ? " after a wait" : " at once"));
      stand_in_.answer_in_turn({{statements, {waited ? Answer{202, running} : Answer{200, failed}}},
                                {poll_path, {{200, failed}}}});
      EXPECT_EQ(row.operation(connection),
                "query failed: Snowflake error 000904: invalid identifier");
      std::vector<std::string> expected = {"POST /api/v2/statements"};
      if (waited) expected.push_back(std::string("GET ") + poll_path);
      EXPECT_EQ(request_lines(), expected);
    }
  }
}

TEST_F(SnowflakeConnectionTest, LoadStopsAtTheFirstFailure) {
  std::string lines;
  for (int i = 0; i < 20'001; ++i) lines += "{}\n";
  const fs::path rows = write_file("rows.jsonl", lines);
  const fs::path empty = write_file("empty.jsonl", "\r\n\n");
  const fs::path binary = write_file("binary.jsonl", "{\"a\": \"\xff\"}\n");
  struct Row {
    const char* name;
    fs::path file;
    std::vector<Answer> answers;
    std::string outcome;
    std::size_t sent;
  };
  const Row cases[] = {
      {"second_insert_fails",
       rows,
       {{200, done}, {200, done}, {500, ""}},
       "http error: http status: 500",
       3},
      {"create_refused",
       rows,
       {{200, R"({"code": "003001", "message": "Insufficient privileges"})"}},
       "query failed: Snowflake error 003001: Insufficient privileges",
       1},
      {"line_ends_only", empty, {{200, done}}, "", 0},
      {"missing_file",
       stand_in_.dir().path() / "missing.jsonl",
       {{200, done}},
       "query failed: cannot read JSONL file: No such file or directory (os error 2)",
       0},
      {"not_utf8",
       binary,
       {{200, done}},
       "query failed: cannot read JSONL file: file is not valid UTF-8",
       0},
  };
  const SnowflakeConnection connection(config());
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    stand_in_.answer_in_turn({{statements, row.answers}});
    EXPECT_EQ(error_or(connection.load_jsonl("s", "t", {}, row.file)), row.outcome);
    EXPECT_EQ(stand_in_.take_requests().size(), row.sent);
  }
}

// A query that outlasts the service's first wait is answered 202 with a handle; its value comes
// with the final answer of a poll.
TEST_F(SnowflakeConnectionTest, QueryScalarWaitsForAStatementStillRunning) {
  stand_in_.answer_in_turn(
      {{statements, {{202, running}}},
       {poll_path,
        {{202, running},
         {200, R"({"code": "090001", "statementHandle": "01b2-h1", "data": [["42"]]})"}}}});
  const SnowflakeConnection connection(config("1h"));
  const auto value = connection.query_scalar("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(value) << value.error().to_string();
  EXPECT_EQ(*value, "42");
  const auto requests = stand_in_.take_requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i]["method"], i == 0 ? "POST" : "GET");
    EXPECT_TRUE(header_of(requests[i], "Authorization").starts_with("Bearer ey"));
    EXPECT_EQ(header_of(requests[i], "X-Snowflake-Authorization-Token-Type"), "KEYPAIR_JWT");
    // The service refuses a request without a User-Agent.
    EXPECT_TRUE(header_of(requests[i], "User-Agent").starts_with("vesk-core/"));
  }
}

// A condition that gives up at its time limit tells the query to stop: it waits no longer.
// A condition that gives up at its time limit tells the query to stop, and an interrupt of the
// host does the same to any statement: it waits no longer, and the statement is cancelled.
TEST_F(SnowflakeConnectionTest, QueryScalarStopsWaitingWhenItsAnswerIsNoLongerWanted) {
  for (const bool by_interrupt : {false, true}) {
    SCOPED_TRACE(by_interrupt ? "host interrupt" : "stop");
    stand_in_.answer({{statements, {202, running}},
                      {poll_path, {202, running}},
                      {std::string(poll_path) + "/cancel", {200, done}}});
    const SnowflakeConnection connection(config("1h"));
    std::stop_source stop;
    // The first poll comes a quarter of a second after the answer; the stop falls among the
    // polls.
    std::jthread stopper([&] {
      for (std::size_t seen = 0; seen < 2; seen += stand_in_.take_requests().size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (by_interrupt) {
        platform::process::announce_host_interrupt();
      } else {
        stop.request_stop();
      }
    });
    const auto value = by_interrupt
                           ? connection.query_scalar("SELECT 1")
                           : connection.query_scalar_stoppable("SELECT 1", {stop.get_token()});
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().to_string(), "query failed: query stopped before it finished");
    stopper.join();
    const auto requests = stand_in_.take_requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["method"].get<std::string>() + " " +
                  requests.back()["path"].get<std::string>(),
              "POST /api/v2/statements/01b2-h1/cancel");
  }
}

TEST_F(SnowflakeConnectionTest, QueryRowsReadsEveryPartition) {
  const std::string first = R"({"code": "090001", "statementHandle": "01b2-h1",
      "resultSetMetaData": {"rowType": [{"name": "ID"}, {"name": "NAME"}],
                            "partitionInfo": [{"rowCount": 2}, {"rowCount": 1}, {"rowCount": 1}]},
      "data": [["1", "a"], ["2", null]]})";
  // The service compresses the partitions after the first, whatever the request accepts.
  stand_in_.answer({{statements, {200, first}},
                    {std::string(poll_path) + "?partition=1",
                     {.body = R"({"data": [["3", "c"]]})", .gzip = true}},
                    {std::string(poll_path) + "?partition=2",
                     {.body = R"({"data": [["4", "d"]]})", .gzip = true}}});
  const SnowflakeConnection connection(config());
  const auto rows = connection.query_rows("SELECT id, name FROM t");
  ASSERT_TRUE(rows) << rows.error().to_string();
  EXPECT_EQ(nlohmann::json(*rows), nlohmann::json::parse(R"([{"ID": "1", "NAME": "a"},
      {"ID": "2", "NAME": null}, {"ID": "3", "NAME": "c"}, {"ID": "4", "NAME": "d"}])"));
  EXPECT_EQ(request_lines(),
            (std::vector<std::string>{"POST /api/v2/statements",
                                      "GET /api/v2/statements/01b2-h1?partition=1",
                                      "GET /api/v2/statements/01b2-h1?partition=2"}));
}

// A partition's answer carries its rows alone; one that names its own statement is read too, one
// that names another is no partition of it. The statement has finished: nothing is cancelled.
// A partition without "data", the first one included, shows no rows rather than none.
TEST_F(SnowflakeConnectionTest, QueryRowsTakesOnlyPartitionsOfItsStatement) {
  const std::string first = R"({"code": "090001", "statementHandle": "01b2-h1",
      "resultSetMetaData": {"rowType": [{"name": "ID"}],
                            "partitionInfo": [{"rowCount": 1}, {"rowCount": 1}]},
      "data": [["1"]]})";
  const std::string first_without_data = R"({"code": "090001", "statementHandle": "01b2-h1",
      "resultSetMetaData": {"rowType": [{"name": "ID"}],
                            "partitionInfo": [{"rowCount": 1}, {"rowCount": 1}]}})";
  struct Row {
    const char* name;
    const char* partition;
    std::string outcome;            // the rows as compact JSON, or the error's text
    std::string first_answer = "";  // the statement's answer, when not `first`
  };
  const Row rows[] = {
      {"rows_alone", R"({"data": [["2"]]})", R"([{"ID":"1"},{"ID":"2"}])"},
      {"naming_its_statement", R"({"statementHandle": "01b2-h1", "data": [["2"]]})",
       R"([{"ID":"1"},{"ID":"2"}])"},
      {"no_rows", R"({"data": []})", R"([{"ID":"1"}])"},
      {"naming_another", R"({"statementHandle": "01b2-other", "data": [["2"]]})",
       "query failed: the answer for statement 01b2-h1 (status 200) names statement 01b2-other "
       "instead"},
      {"without_data", "{}",
       "query failed: partition 1 of the result of statement 01b2-h1 (status 200) holds no data"},
      {"null_data", R"({"statementHandle": "01b2-h1", "data": null})",
       "query failed: partition 1 of the result of statement 01b2-h1 (status 200) holds no data"},
      {"first_without_data", R"({"data": [["2"]]})",
       "query failed: partition 0 of the result of statement 01b2-h1 (status 200) holds no data",
       first_without_data},
  };
  const SnowflakeConnection connection(config());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool first_read = row.first_answer.empty();
    stand_in_.answer({{statements, {200, first_read ? first : row.first_answer}},
                      {std::string(poll_path) + "?partition=1", {200, row.partition}}});
    const auto read = connection.query_rows("SELECT id FROM t");
    EXPECT_EQ(read ? nlohmann::json(*read).dump() : read.error().to_string(), row.outcome);
    std::vector<std::string> expected = {"POST /api/v2/statements"};
    if (first_read) expected.push_back("GET /api/v2/statements/01b2-h1?partition=1");
    EXPECT_EQ(request_lines(), expected);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::snowflake
