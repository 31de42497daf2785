#include "runtime/notify/slack/slack_notifier.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/http/client.h"
#include "platform/http/http_error.h"
#include "platform/http/message.h"
#include "platform/json/json_reader.h"
#include "platform/log/logger.h"
#include "platform/text/blank.h"
#include "platform/text/lossy_utf8.h"
#include "platform/yaml/reader.h"

namespace vesk::runtime::notify::slack {
namespace {

namespace http = platform::http;
namespace yaml = platform::yaml;

constexpr std::string_view log_target = "vesk_core::runtime::notify::slack";

// What is read of the service's answer; other members are ignored.
struct SlackResponse {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::string> ts;  // the timestamp of the posted message
};

yaml::Read<SlackResponse> read_slack_response(const yaml::Value& value) {
  SlackResponse response;
  auto status = yaml::read_record(value, "struct SlackResponse",
                                  {
                                      yaml::required("ok", response.ok, yaml::read_bool),
                                      yaml::optional("error", response.error, yaml::read_string),
                                      yaml::optional("ts", response.ts, yaml::read_string),
                                  });
  if (!status) return std::unexpected(status.error());
  return response;
}

std::unexpected<NotifyError> http_error(std::string message) {
  return std::unexpected(NotifyError{NotifyError::Http{std::move(message)}});
}

std::string request_body(const std::string& channel, const std::string& text,
                         const std::optional<std::string>& thread_ts) {
  nlohmann::ordered_json body = {{"channel", channel}, {"text", text}};
  if (thread_ts) body["thread_ts"] = *thread_ts;
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The wait that a 429 answer asks for: its "Retry-After" in whole seconds; a second when it names
// none that can be read, and at least a second (Slack counts its limits per second), so that an
// answer of 0 repeated by a proxy does not make a busy loop of the resends.
std::chrono::seconds retry_after(const http::Response& response) {
  const auto value = response.header("Retry-After");
  unsigned seconds = 0;
  if (value) {
    const auto [end, error] =
        std::from_chars(value->data(), value->data() + value->size(), seconds);
    if (error == std::errc() && end == value->data() + value->size()) {
      return std::chrono::seconds(std::max(seconds, 1U));
    }
  }
  return std::chrono::seconds(1);
}

}  // namespace

std::expected<void, NotifyError> SlackNotifier::notify(const NotifyEvent& event) {
  const char* token = std::getenv("SLACK_BOT_TOKEN");
  if (token == nullptr || !platform::text::is_valid_utf8(token)) {
    return std::unexpected(NotifyError{NotifyError::MissingToken{}});
  }
  const std::string& asset = event.asset();
  const http::Request request{
      .method = http::Method::post,
      .url = std::string(post_message_url),
      .headers = {{"Authorization", fmt::format("Bearer {}", token)},
                  {"Content-Type", "application/json; charset=utf-8"}},
      .body = request_body(channel_, event.text(), thread_of(asset)),
  };
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limits_.timeout;
  const http::Client client(http::Settings{
      .connect_timeout = limits_.connect_timeout,
      .max_body_bytes = http::default_max_body_bytes,
      .fail_on_status = false,
  });
  std::expected<http::Response, http::HttpError> response;
  while (true) {
    // Every attempt, and every wait between them, within the one time limit of the message.
    http::Settings settings = client.settings();
    settings.timeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    response = client.with_settings(settings).send(request);
    if (!response) return http_error(response.error().to_string());
    if (response->status != 429) break;
    // Rate limited: the message is posted once the wait the service asks for has passed, when
    // that is still within the limit.
    const Clock::time_point again = Clock::now() + retry_after(*response);
    if (again >= deadline) break;
    std::this_thread::sleep_until(again);
  }
  if (http::is_failing_status(response->status)) {
    return http_error(http::HttpError{http::HttpError::Status{response->status}}.to_string());
  }
  auto answer = platform::json::read_text(response->body, read_slack_response);
  if (!answer) return http_error(answer.error().to_string());
  if (!answer->ok) {
    return std::unexpected(NotifyError{NotifyError::SlackApi{answer->error.value_or("unknown")}});
  }
  // The message is posted; only a timestamp names it as a thread to reply in. An empty one names
  // none, and kept it would send every later message about the asset to no thread.
  if (!answer->ts || platform::text::is_blank(*answer->ts)) {
    if (!thread_of(asset)) {
      platform::log::warn(
          log_target,
          "slack answer gives no message timestamp, the asset's next notice is not a reply",
          {{"asset", asset}});
    }
    return {};
  }
  open_thread(asset, std::move(*answer->ts));
  return {};
}

std::optional<std::string> SlackNotifier::thread_of(const std::string& asset) {
  std::lock_guard lock(mu_);
  const auto found = threads_.find(asset);
  if (found == threads_.end()) return std::nullopt;
  return found->second;
}

void SlackNotifier::open_thread(const std::string& asset, std::string ts) {
  std::lock_guard lock(mu_);
  threads_.try_emplace(asset, std::move(ts));  // the first thread stays
}

}  // namespace vesk::runtime::notify::slack
