#include "runtime/notify/slack/slack_notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/net/https_stand_in.h"
#include "support/net/scratch.h"

namespace vesk::runtime::notify::slack {
namespace {

using namespace std::chrono_literals;
using test_support::net::header_of;
using test_support::net::HttpsStandIn;
using test_support::net::ScopedEnv;
using Answer = HttpsStandIn::Answer;
using ::testing::MatchesRegex;

constexpr const char* post_message_path = "/api/chat.postMessage";

std::string error_of(const std::expected<void, NotifyError>& sent) {
  return sent ? "" : sent.error().to_string();
}

NotifyEvent failed(const std::string& asset, const std::string& error) {
  return NotifyEvent{NotifyEvent::EvaluationFailed{asset, error}};
}

class SlackNotifierTest : public ::testing::Test {
 protected:
  SlackNotifierTest() { env_.set("SLACK_BOT_TOKEN", "xoxb-test-token"); }

  // The bodies of the requests received since the last call, as received.
  std::vector<std::string> bodies() const {
    std::vector<std::string> found;
    for (const nlohmann::json& request : stand_in_.take_requests()) {
      found.push_back(request["body"].get<std::string>());
    }
    return found;
  }

  HttpsStandIn stand_in_{{"slack.com"}};
  ScopedEnv env_;
};

TEST_F(SlackNotifierTest, PostsEachEventAndRepliesInTheAssetsFirstThread) {
  stand_in_.answer_in_turn({{post_message_path,
                             {{200, R"({"ok": true, "channel": "C1", "ts": "1700000000.000100"})"},
                              {200, R"({"ok": true, "ts": "1700000000.000200"})"},
                              {200, R"({"ok": true, "ts": "1700000000.000300"})"}}}});
  SlackNotifier notifier("#data-alerts");
  EXPECT_EQ(error_of(notifier.notify(failed("orders", "condition 'fresh' timed out after 30s"))),
            "");
  EXPECT_EQ(
      error_of(notifier.notify(NotifyEvent{NotifyEvent::SyncSkipped{"customers", "customers"}})),
      "");
  EXPECT_EQ(error_of(notifier.notify(
                NotifyEvent{NotifyEvent::Suspended{"orders", "3 consecutive sync failures"}})),
            "");
  // Bytes that are not UTF-8 are sent as U+FFFD.
  EXPECT_EQ(error_of(notifier.notify(failed("orders", "bad \xff byte"))), "");

  const auto requests = stand_in_.take_requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const nlohmann::json& request : requests) {
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], post_message_path);
    EXPECT_EQ(header_of(request, "Authorization"), "Bearer xoxb-test-token");
    EXPECT_EQ(header_of(request, "Content-Type"), "application/json; charset=utf-8");
  }
  EXPECT_EQ(requests[0]["body"],
            R"({"channel":"#data-alerts","text":"[vesk] Asset `orders` evaluation failed: )"
            R"(condition 'fresh' timed out after 30s"})");
  EXPECT_EQ(requests[1]["body"],
            R"({"channel":"#data-alerts","text":"[vesk] Asset `customers` sync skipped: lock for )"
            R"(ref `customers` unavailable after retries"})");
  // A later message about "orders", of another kind, replies in its first thread, and keeps
  // doing so whatever timestamp later answers bring.
  EXPECT_EQ(requests[2]["body"],
            R"({"channel":"#data-alerts","text":"[vesk] Asset `orders` suspended: 3 consecutive )"
            R"(sync failures","thread_ts":"1700000000.000100"})");
  EXPECT_EQ(requests[3]["body"],
            "{\"channel\":\"#data-alerts\",\"text\":\"[vesk] Asset `orders` evaluation failed: "
            "bad \xEF\xBF\xBD byte\",\"thread_ts\":\"1700000000.000100\"}");
  // A client per message: a connection per message.
  EXPECT_EQ(stand_in_.take_proxy_log(),
            "CONNECT slack.com:443\nCONNECT slack.com:443\nCONNECT slack.com:443\n"
            "CONNECT slack.com:443\n");
}

TEST_F(SlackNotifierTest, AnswersThatOpenNoThread) {
  struct Row {
    const char* name;
    Answer answer;
    std::string error;  // a regular expression; "" for success
  };
  const Row rows[] = {
      {"ok_without_ts", {200, R"({"ok": true, "warning": "missing_charset"})"}, ""},
      // An empty timestamp names no message: kept, it would make every later message a reply to
      // nothing.
      {"ok_with_empty_ts", {200, R"({"ok": true, "ts": ""})"}, ""},
      {"ok_with_blank_ts", {200, R"({"ok": true, "ts": " \t"})"}, ""},
      {"not_ok",
       {200, R"({"ok": false, "error": "channel_not_found", "ts": "1.2"})"},
       "slack api error: channel_not_found"},
      {"not_ok_unnamed", {200, R"({"ok": false})"}, "slack api error: unknown"},
      {"no_ok", {200, R"({"ts": "1.2"})"}, "http error: missing field `ok` at line 1 column 13"},
      {"ok_not_boolean",
       {200, R"({"ok": "true"})"},
       "http error: invalid type: string \"true\", expected a boolean at line 1 column 8"},
      {"not_json", {200, "<html>busy</html>"}, "http error: .* at line 1 column 1"},
      {"error_status",
       {500, R"({"ok": false, "error": "fatal_error"})"},
       "http error: http status: 500"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer_in_turn(
        {{post_message_path, {row.answer, {200, R"({"ok": true, "ts": "9.9"})"}}}});
    SlackNotifier notifier("#data-alerts");
    EXPECT_THAT(error_of(notifier.notify(failed("orders", "first"))), MatchesRegex(row.error));
    EXPECT_EQ(error_of(notifier.notify(failed("orders", "second"))), "");
    EXPECT_EQ(bodies(), (std::vector<std::string>{
                            R"({"channel":"#data-alerts","text":"[vesk] Asset `orders` )"
                            R"(evaluation failed: first"})",
                            R"({"channel":"#data-alerts","text":"[vesk] Asset `orders` )"
                            R"(evaluation failed: second"})"}));
  }
}

TEST_F(SlackNotifierTest, TheTokenIsReadAtEveryMessage) {
  stand_in_.answer({{post_message_path, {200, R"({"ok": true})"}}});
  SlackNotifier notifier("#data-alerts");
  env_.unset("SLACK_BOT_TOKEN");
  EXPECT_EQ(error_of(notifier.notify(failed("orders", "x"))),
            "SLACK_BOT_TOKEN environment variable not set");
  env_.set("SLACK_BOT_TOKEN", "xoxb-\xff");
  EXPECT_EQ(error_of(notifier.notify(failed("orders", "x"))),
            "SLACK_BOT_TOKEN environment variable not set");
  EXPECT_TRUE(stand_in_.take_requests().empty());
  EXPECT_EQ(stand_in_.take_proxy_log(), "");

  env_.set("SLACK_BOT_TOKEN", "xoxb-rotated");
  EXPECT_EQ(error_of(notifier.notify(failed("orders", "x"))), "");
  const auto requests = stand_in_.take_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(header_of(requests[0], "Authorization"), "Bearer xoxb-rotated");
}

TEST(SlackRequestLimits, DefaultsBoundTheHandshakeAndTheWholeExchange) {
  EXPECT_EQ(RequestLimits{}.connect_timeout, 10s);
  EXPECT_EQ(RequestLimits{}.timeout, 30s);
}

TEST_F(SlackNotifierTest, ASilentServiceRunsIntoTheTimeLimit) {
  // The answer never comes in time. The limit usually strikes while the answer is awaited; on a
  // slow machine it may strike earlier, in the handshake, which libcurl words differently.
  stand_in_.answer({{post_message_path, {200, R"({"ok": true, "ts": "1.2"})", 60000}}});
  SlackNotifier notifier("#data-alerts", RequestLimits{.connect_timeout = 10s, .timeout = 2s});
  EXPECT_THAT(error_of(notifier.notify(failed("orders", "x"))),
              MatchesRegex("http error: (Operation timed out after [0-9]+ milliseconds with 0 "
                           "bytes received|SSL connection timeout)"));
}

// A rate-limited message is posted again once the wait the service names has passed, as long as
// that falls within the message's time limit.
TEST_F(SlackNotifierTest, RateLimitedMessageIsSentAgainAfterTheWaitAsked) {
  const Answer limited{429, R"({"ok": false, "error": "ratelimited"})", 0, {{"Retry-After", "1"}}};
  const Answer posted{200, R"({"ok": true, "ts": "3.1"})"};
  const struct {
    const char* name;
    std::vector<Answer> answers;
    std::chrono::milliseconds timeout;
    std::string error;
    std::size_t requests;
  } rows[] = {
      {"then_posted", {limited, posted}, 30s, "", 2},
      {"twice_then_posted", {limited, limited, posted}, 30s, "", 3},
      {"wait_beyond_the_limit",
       {Answer{429, "{}", 0, {{"Retry-After", "60"}}}, posted},
       30s,
       "http error: http status: 429",
       1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer_in_turn({{post_message_path, row.answers}});
    SlackNotifier notifier("#data-alerts",
                           RequestLimits{.connect_timeout = 10s, .timeout = row.timeout});
    EXPECT_EQ(error_of(notifier.notify(failed("orders", "x"))), row.error);
    const auto sent = bodies();
    EXPECT_EQ(sent.size(), row.requests);
    for (const std::string& body : sent) EXPECT_EQ(body, sent.front());
  }
}

}  // namespace
}  // namespace vesk::runtime::notify::slack
