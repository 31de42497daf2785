#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>

#include "platform/http/handle_pool.h"
#include "platform/http/http_error.h"
#include "platform/http/message.h"

namespace vesk::platform::http {

// 10 MiB: the most of a response body that is read unless a client says otherwise.
inline constexpr std::size_t default_max_body_bytes = 10 * 1024 * 1024;

struct Settings {
  // Time allowed to connect, the proxy and TLS handshakes included; none: libcurl's own bound.
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // Time allowed for the whole exchange; none: no limit.
  std::optional<std::chrono::milliseconds> timeout{};
  // A request that neither sends nor receives a byte for this long fails with a Transport error
  // ("no data sent or received for {} seconds"); none: no such limit. Counted from the start, so
  // a connection that takes this long fails too. Unlike `timeout`, it never ends a transfer that
  // keeps moving, however long it takes: a large upload is bounded only by its progress.
  std::optional<std::chrono::seconds> stall_timeout{};
  // When false, a redirect is not followed: its answer is the response (a 3xx status).
  bool follow_redirects = true;
  // When true, asks for a compressed body ("Accept-Encoding") and decodes it; the body limit
  // counts the decoded bytes.
  bool accept_compressed = false;
  // A body that grows past this many bytes fails the request with HttpError::BodyTooLarge.
  std::size_t max_body_bytes = default_max_body_bytes;
  // When true, a final status of 400 to 599 fails the request with HttpError::Status and its body
  // is not read; when false such a response is returned like any other.
  bool fail_on_status = true;
};

// How a caller ends a request it no longer wants: once `stop` is requested, the request goes on for
// `grace` more, so that an answer already on its way is still read, and then ends with
// HttpError::Stopped. The request notices the stop within about a second (libcurl reports on an
// idle transfer about once a second). A token that can never be stopped changes nothing.
struct Interruption {
  std::stop_token stop;
  std::chrono::milliseconds grace{0};
};

// A blocking HTTP(S) client. Every request:
// - verifies TLS against the system store plus the certificates in the file named by
//   "SSL_CERT_FILE" when that is set (read at each request);
// - goes through the proxy that the environment names: "http_proxy" for http URLs, "https_proxy"
//   or "HTTPS_PROXY" for https URLs, "all_proxy" or "ALL_PROXY" for both, except for the hosts of
//   "no_proxy" or "NO_PROXY" (libcurl reads these itself; the upper-case "HTTP_PROXY" is ignored,
//   as a web server may set it from a request header);
// - follows up to 10 redirects, over http and https only, unless its settings say not to;
// - sends the URL's path exactly as given: "." and ".." segments are not collapsed;
// - carries "User-Agent: vesk-core/{version}" (user_agent.h) unless the request names its own;
// - never waits for "100 Continue" before sending a body.
// A client holds its settings and a pool of open connections, which its copies share: a request
// reuses a connection that an earlier request of the client (or of a copy) left open to the same
// host, through the same proxy, trusting the same certificates, instead of opening a new one.
// Requests that run at the same time use separate connections, so one client may be shared by
// several threads. Separate clients share no connection.
class Client {
 public:
  Client() : pool_(std::make_shared<HandlePool>()) {}
  explicit Client(Settings settings) : settings_(settings), pool_(std::make_shared<HandlePool>()) {}

  const Settings& settings() const { return settings_; }

  // A client with other settings that shares this one's open connections.
  Client with_settings(Settings settings) const {
    Client other = *this;
    other.settings_ = settings;
    return other;
  }

  // Sends the request and reads the whole response. Blocks the calling thread.
  std::expected<Response, HttpError> send(const Request& request,
                                          const Interruption& interruption = {}) const;

 private:
  Settings settings_;
  // Shared by the copies of the client, which may live on different threads and end in any
  // order: the last one closes the connections.
  std::shared_ptr<HandlePool> pool_;
};

}  // namespace vesk::platform::http
