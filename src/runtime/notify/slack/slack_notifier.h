#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "runtime/notify/notifier.h"
#include "runtime/notify/notify_error.h"
#include "runtime/notify/notify_event.h"

namespace vesk::runtime::notify::slack {

// The Web API method that posts a message.
inline constexpr std::string_view post_message_url = "https://slack.com/api/chat.postMessage";

// The time limits of every request. A request past either fails with NotifyError::Http, so that a
// silent service holds up neither the sync that awaits its skip notification nor serve's shutdown.
struct RequestLimits {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);  // TLS handshake included
  std::chrono::milliseconds timeout = std::chrono::seconds(30);          // the whole exchange
};

// Posts each event as a message to one Slack channel. The first message about an asset that the
// service answers with a timestamp ("ts") opens that asset's thread; every later message about
// the asset, whatever its event, is posted as a reply in it. An answer whose "ts" is missing,
// empty or only white space names no message: the message counts as posted, opens no thread,
// and, while the asset has none, WARN "slack answer gives no message timestamp, the asset's next
// notice is not a reply" (`asset`). The threads live as long as the notifier; two messages about
// an asset without a thread that are in flight at once are both top-level, and the first answer
// decides the thread.
//
// Each message is one POST to post_message_url with a client of its own (proxy from the
// environment, the system's certificates plus "SSL_CERT_FILE"), the headers "Authorization:
// Bearer {token}" and "Content-Type: application/json; charset=utf-8", and the compact JSON body
// {"channel", "text", "thread_ts"} ("thread_ts" left out without a thread; bytes that are not
// UTF-8 replaced by U+FFFD). The token is read from "SLACK_BOT_TOKEN" at every message.
//
// Errors: MissingToken when the variable is not set or not UTF-8 (nothing is sent; an empty value
// is sent as it is); Http with the client's text for no answer, a time limit, or a status of 400
// to 599, and with the JSON reader's text for an answer that is not an object with a boolean "ok"
// (and, when present, text "error" and "ts"); SlackApi with "error" (else "unknown") when "ok" is
// false. A message that the service rate-limits (429) is sent again once the wait its
// "Retry-After" names (a second without one) has passed, as long as that falls within the time
// limit, which bounds every attempt and wait together; a 429 past it fails as any status does.
// Nothing else is retried. Safe to call from several threads at once; the lock of the thread
// table is never held across a request.
class SlackNotifier final : public Notifier {
 public:
  explicit SlackNotifier(std::string channel, RequestLimits limits = {})
      : channel_(std::move(channel)), limits_(limits) {}

  const std::string& channel() const { return channel_; }

  std::expected<void, NotifyError> notify(const NotifyEvent& event) override;

 private:
  std::optional<std::string> thread_of(const std::string& asset);
  void open_thread(const std::string& asset, std::string ts);

  const std::string channel_;
  const RequestLimits limits_;
  std::mutex mu_;
  std::unordered_map<std::string, std::string> threads_;  // guarded by mu_: asset to its "ts"
};

}  // namespace vesk::runtime::notify::slack
