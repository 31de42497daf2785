#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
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
  HttpClientProxyTest() {
    env_.clear_proxies();
    env_.set("SSL_CERT_FILE", certificate_.cert.string());
  }

  std::string proxy_log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    std::ofstream(log_, std::ios::trunc).flush();
    return text.str();
  }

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
    ScopedEnv env;
    for (const auto& [name, value] : row.variables) env.set(name, value);
    const ChildServer& server = std::string(row.scheme) == "https" ? https_ : http_;
    const auto result = Client().send({.url = server.url(row.scheme, "/echo")});
    EXPECT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(proxy_log(), row.log);
  }
}

}  // namespace
}  // namespace vesk::platform::http
