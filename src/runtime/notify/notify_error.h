#pragma once

#include <string>
#include <variant>

namespace vesk::runtime::notify {

// Why a notification was not posted. None carries the token.
struct NotifyError {
  // No answer, a failed exchange, an error status, or an answer that does not read.
  struct Http {
    std::string message;  // the HTTP client's or the JSON reader's text
  };
  // "SLACK_BOT_TOKEN" is not set, or its value is not UTF-8 text.
  struct MissingToken {};
  // The service answered that it did not post the message.
  struct SlackApi {
    std::string error;  // its "error", or "unknown" when it named none
  };
  std::variant<Http, MissingToken, SlackApi> variant;

  // "http error: {}", "SLACK_BOT_TOKEN environment variable not set", "slack api error: {}"
  std::string to_string() const;
};

}  // namespace vesk::runtime::notify
