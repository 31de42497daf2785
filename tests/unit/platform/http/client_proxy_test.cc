#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/client.h"
#include "support/net/scratch.h"
#include "support/net/stand_in.h"
#include "support/temp_dir.h"

namespace vesk::platform::http {
namespace {

using test_support::TempDir;
using test_support::net::ChildServer;
using test_support::net::ScopedEnv;
using test_support::net::TestCertificate;

class HttpClientProxyTest : public ::testing::Test {
 protected:
  // The body runs after the members below are initialised, so the servers are started before these
  // variables change.
  HttpClientProxyTest() {
    env_.clear_proxies();
    env_.set("SSL_CERT_FILE", certificate_.cert.string());
  }

  std::string proxy_log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    // Emptying the file here makes the next call return only newer lines. Call this once the
    // requests are over: a line written between the read and the truncation would be lost.
    std::ofstream(log_, std::ios::trunc).flush();
    return text.str();
  }

  // The order of these members matters: the certificate is made in the directory, the HTTPS server
  // needs the certificate and the proxy needs the log's path. Destruction runs the other way, so
  // the servers go before their files.
  TempDir dir_;
  TestCertificate certificate_ = test_support::net::make_certificate(dir_, "stand-in");
  std::filesystem::path log_ = dir_.write("proxy.log", "");
  ScopedEnv env_;
  ChildServer https_ = test_support::net::start_https_server(certificate_);
  ChildServer http_ = test_support::net::start_http_server();
  ChildServer proxy_ = test_support::net::start_proxy(log_);
};

TEST_F(HttpClientProxyTest, TakesTheProxyFromTheEnvironment) {
  const std::string proxy = proxy_.url("http", "");
  // For HTTPS the proxy is asked only for a tunnel to a host and port. Plain HTTP is forwarded, so
  // there the request line holds the whole URL.
  const std::string via_connect = "CONNECT 127.0.0.1:" + std::to_string(https_.port()) + "\n";
  const std::string via_forward = "GET " + http_.url("http", "/echo") + "\n";
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> variables;
    const char* scheme;
    std::string log;  // what the proxy saw; "" when the request went direct
  };
  const Row rows[] = {
      {"http_proxy_for_http", {{"http_proxy", proxy}}, "http", via_forward},
      {"http_proxy_not_for_https", {{"http_proxy", proxy}}, "https", ""},
      {"https_proxy_for_https", {{"https_proxy", proxy}}, "https", via_connect},
      {"upper_https_proxy", {{"HTTPS_PROXY", proxy}}, "https", via_connect},
      {"https_proxy_not_for_http", {{"https_proxy", proxy}}, "http", ""},
      {"all_proxy_for_http", {{"all_proxy", proxy}}, "http", via_forward},
      {"upper_all_proxy_for_https", {{"ALL_PROXY", proxy}}, "https", via_connect},
      // Left alone, as a web server may set it from a client's "Proxy:" header.
      {"upper_http_proxy_ignored", {{"HTTP_PROXY", proxy}}, "http", ""},
      {"no_proxy_host",
       {{"https_proxy", proxy}, {"no_proxy", "example.com,127.0.0.1"}},
       "https",
       ""},
      {"upper_no_proxy_all", {{"ALL_PROXY", proxy}, {"NO_PROXY", "*"}}, "http", ""},
      {"no_proxy_other_host",
       {{"https_proxy", proxy}, {"no_proxy", "example.com"}},
       "https",
       via_connect},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row relies on the variables of the row before being undone: http_proxy left over from
    // the first row would send upper_http_proxy_ignored through the proxy.
    ScopedEnv env;
    for (const auto& [name, value] : row.variables) env.set(name, value);
    const ChildServer& server = std::string(row.scheme) == "https" ? https_ : http_;
    // A new client for each row, as a tunnel kept from an earlier row would leave no CONNECT line
    // in the log.
    const auto result = Client().send({.url = server.url(row.scheme, "/echo")});
    // An empty log alone could also mean that nothing was sent; success shows that the request
    // went direct.
    EXPECT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(proxy_log(), row.log);
  }
}

TEST_F(HttpClientProxyTest, ClientAndItsCopiesReuseTheirConnections) {
  env_.set("https_proxy", proxy_.url("http", ""));
  const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(https_.port()) + "\n";
  const Client client;
  const Client copy = client;  // NOLINT(performance-unnecessary-copy-initialization)
  // Twice the original, then the copy: three requests that must share one tunnel, and so leave one
  // CONNECT line.
  for (const Client* sender : {&client, &client, &copy}) {
    const auto result = sender->send(
        {.method = Method::post, .url = https_.url("https", "/echo"), .headers = {}, .body = "x"});
    EXPECT_TRUE(result) << result.error().to_string();
  }
  EXPECT_EQ(proxy_log(), tunnel);
  // A failing status ends its transfer early, which closes that connection; the next request
  // opens another.
  EXPECT_FALSE(client.send({.url = https_.url("https", "/status/503")}));
  EXPECT_TRUE(client.send({.url = https_.url("https", "/echo")}));
  // One line for two requests: the 503 came over the tunnel already open, and only the request
  // after it needed a new one.
  EXPECT_EQ(proxy_log(), tunnel);
  // Another client opens its own connection.
  EXPECT_TRUE(Client().send({.url = https_.url("https", "/echo")}));
  EXPECT_EQ(proxy_log(), tunnel);
}

TEST_F(HttpClientProxyTest, OneClientServesThreadsAtOnce) {
  env_.set("https_proxy", proxy_.url("http", ""));
  const Client client;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t) {
    // The threads hold references to the client and the counter, so they must be joined before
    // either goes out of scope.
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (client.send({.url = https_.url("https", "/echo")})) ++answered;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads with five requests each.
  EXPECT_EQ(answered.load(), 20);
  const std::string log = proxy_log();
  // At most one connection per thread: each request ran on a connection of its own or reused one.
  EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 4) << log;
}

}  // namespace
}  // namespace vesk::platform::http
