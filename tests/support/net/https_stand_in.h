#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/net/scratch.h"
#include "support/net/stand_in.h"
#include "support/temp_dir.h"

namespace vesk::test_support::net {

// A stand-in for public HTTPS services: the HTTPS stand-in (tests/fakes/https_server.py) with a
// fresh certificate for `hosts`, reached through the local proxy, which tunnels every CONNECT to
// it. While the object lives, "https_proxy" names that proxy, "SSL_CERT_FILE" the certificate,
// and no other proxy variable is set; so a client that asks for "https://{host}/..." with one of
// the hosts talks to the stand-in, and all traffic stays on 127.0.0.1. Every request is recorded
// with its body.
class HttpsStandIn {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    int delay_ms = 0;
    std::vector<std::pair<std::string, std::string>> headers{};  // sent besides the stand-in's own
    // Held as BigQuery holds a request whose query still runs: for the request's "timeoutMs"
    // (query parameter or JSON body member), 10 seconds without one.
    bool hold_for_timeout = false;
    bool gzip = false;  // the body sent gzip-compressed, with "Content-Encoding: gzip"
    // Held until a file exists here (at most a minute; empty: not held), so that the test decides
    // when the answer comes.
    std::filesystem::path hold_until{};
  };

  explicit HttpsStandIn(const std::vector<std::string>& hosts);

  // Replaces the answers: path (query included; a "timeoutMs" parameter may be left out) to
  // answer. Other paths get 404.
  void answer(const std::map<std::string, Answer>& answers) const;
  // Replaces the answers: each path is answered by its answers in turn, the last one answering
  // every further request.
  void answer_in_turn(const std::map<std::string, std::vector<Answer>>& answers) const;

  // The requests received since the last call, oldest first: {"method", "path", "headers",
  // "body"}, the body as the bytes received.
  std::vector<nlohmann::json> take_requests() const;

  // Waits until a request `method` `path` has arrived since requests were last taken (looking
  // without taking), for a test that acts once that request is under way; false when none came
  // within `patience`.
  bool wait_for_request(const std::string& method, const std::string& path,
                        std::chrono::milliseconds patience = std::chrono::seconds(15)) const;

  const TempDir& dir() const { return dir_; }
  // What the proxy saw since the last call: one "CONNECT host:port" line per tunnel, so one line
  // per connection the client opened.
  std::string take_proxy_log() const;

 private:
  void write_routes(const nlohmann::json& routes) const;

  TempDir dir_;
  ScopedEnv env_;
  TestCertificate certificate_;
  std::filesystem::path routes_;
  std::filesystem::path requests_;
  std::filesystem::path proxy_log_;
  ChildServer server_;
  ChildServer proxy_;
};

// The bytes of Base64 text, standard or URL-safe ('-' and '_'), padded or not.
std::string decode_base64(std::string_view text);

// The value of the first header called `name` (compared without regard to case) of a recorded
// request; "" when there is none.
std::string header_of(const nlohmann::json& request, const std::string& name);

}  // namespace vesk::test_support::net
