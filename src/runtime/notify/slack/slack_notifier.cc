#include "runtime/notify/slack/slack_notifier.h"

#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "platform/http/client.h"
#include "platform/http/http_error.h"
#include "platform/http/message.h"
#include "platform/json/json_reader.h"
#include "platform/text/lossy_utf8.h"
#include "platform/yaml/reader.h"

namespace vesk::runtime::notify::slack {
namespace {

namespace http = platform::http;
namespace yaml = platform::yaml;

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

}  // namespace

std::expected<void, NotifyError> SlackNotifier::notify(const NotifyEvent& event) {
  const char* token = std::getenv("SLACK_BOT_TOKEN");
  if (token == nullptr || !platform::text::is_valid_utf8(token)) {
    return std::unexpected(NotifyError{NotifyError::MissingToken{}});
  }
  const std::string& asset = event.asset();
  const http::Client client(http::Settings{
      .connect_timeout = limits_.connect_timeout,
      .timeout = limits_.timeout,
      .max_body_bytes = http::default_max_body_bytes,
      .fail_on_status = true,
  });
  const http::Request request{
      .method = http::Method::post,
      .url = std::string(post_message_url),
      .headers = {{"Authorization", fmt::format("Bearer {}", token)},
                  {"Content-Type", "application/json; charset=utf-8"}},
      .body = request_body(channel_, event.text(), thread_of(asset)),
  };
  auto response = client.send(request);
  if (!response) return http_error(response.error().to_string());
  auto answer = platform::json::read_text(response->body, read_slack_response);
  if (!answer) return http_error(answer.error().to_string());
  if (!answer->ok) {
    return std::unexpected(NotifyError{NotifyError::SlackApi{answer->error.value_or("unknown")}});
  }
  if (answer->ts) open_thread(asset, std::move(*answer->ts));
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
