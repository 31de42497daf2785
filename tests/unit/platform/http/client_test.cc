#include "platform/http/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/digest.h"
#include "platform/crypto/encoding.h"
#include "platform/http/user_agent.h"
#include "support/net/scratch.h"
#include "support/net/stand_in.h"
#include "support/temp_dir.h"

namespace vesk::platform::http {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;
using test_support::net::ChildServer;
using test_support::net::ScopedEnv;
using test_support::net::TestCertificate;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Turns success into an empty string, so one comparison checks both that a request failed and why,
// or that it did not fail.
std::string error_of(const std::expected<Response, HttpError>& result) {
  return result ? "" : result.error().to_string();
}

// A TCP port on 127.0.0.1 that nothing listens on.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still zero, so the kernel picks a free one, which getsockname then
  // reads back. The socket never listens, and a connection to that port is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    env_.clear_proxies();
    env_.set("SSL_CERT_FILE", certificate_.cert.string());
  }

  std::string url(const std::string& path) const { return server_.url("https", path); }

  // The request as the stand-in saw it.
  static nlohmann::json echoed(const std::expected<Response, HttpError>& result) {
    EXPECT_TRUE(result) << error_of(result);
    // The check above does not end the test, so a failed request must not be dereferenced here.
    if (!result) return nlohmann::json::object();
    return nlohmann::json::parse(result->body);
  }

  static std::optional<std::string> echoed_header(const nlohmann::json& echo,
                                                  const std::string& name) {
    // The echo holds headers as pairs of name and value. Names are compared exactly, case
    // included, and the first match is returned.
    for (const auto& pair : echo["headers"]) {
      if (pair[0] == name) return pair[1].get<std::string>();
    }
    return std::nullopt;
  }

  // Members are initialised in this order: the certificate needs the directory and the server
  // needs the certificate.
  TempDir dir_;
  TestCertificate certificate_ = test_support::net::make_certificate(dir_, "stand-in");
  ScopedEnv env_;
  ChildServer server_ = test_support::net::start_https_server(certificate_);
};

TEST_F(HttpClientTest, VerifiesTlsAgainstTheCertificateFile) {
  const TestCertificate other = test_support::net::make_certificate(dir_, "other");
  struct Row {
    const char* name;
    std::optional<std::string> cert_file;  // none: unset
    std::string error;                     // "" when the request succeeds
  };
  const std::string missing = (dir_.path() / "missing.pem").string();
  // The server's certificate is self-signed, so it is accepted only when the variable names that
  // very file. An empty variable counts as unset, while a file that cannot be read is an error of
  // its own and does not fall back to the default certificates.
  const Row rows[] = {
      {"trusted_through_variable", certificate_.cert.string(), ""},
      {"variable_unset", std::nullopt, "SSL certificate problem: self-signed certificate"},
      {"variable_empty", "", "SSL certificate problem: self-signed certificate"},
      {"other_certificate", other.cert.string(),
       "SSL certificate problem: self-signed certificate"},
      {"missing_file", missing,
       "cannot read the certificate file named by SSL_CERT_FILE (" + missing +
           "): No such file or directory (os error 2)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv env;
    if (row.cert_file) {
      env.set("SSL_CERT_FILE", *row.cert_file);
    } else {
      env.unset("SSL_CERT_FILE");
    }
    // A new client for each row, so that no connection opened under another certificate file is
    // reused.
    EXPECT_EQ(error_of(Client().send({.url = url("/echo")})), row.error);
  }
}

TEST_F(HttpClientTest, ReturnsStatusHeadersAndBody) {
  const auto result = Client().send({.url = url("/bytes/5")});
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "xxxxx");
  // Header names are looked up without regard to case.
  EXPECT_EQ(result->header("x-STAND-in"), "yes");
  EXPECT_EQ(result->header("content-length"), "5");
  EXPECT_EQ(result->header("X-Missing"), std::nullopt);
}

TEST_F(HttpClientTest, FailingStatusesFailOrReturnAsSet) {
  struct Row {
    const char* name;
    std::string path;
    long status;
  };
  const Row rows[] = {
      {"created", "/status/201", 201},      {"not_modified", "/status/304", 304},
      {"bad_request", "/status/400", 400},  {"not_found", "/status/404", 404},
      {"precondition", "/status/412", 412}, {"server_error", "/status/500", 500},
      {"last_failing", "/status/599", 599},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Failing starts at 400: with the default settings a 304 is returned like a success, and 400
    // to 599 become errors.
    const bool fails = row.status >= 400;
    const auto failing = Client().send({.url = url(row.path)});
    EXPECT_EQ(error_of(failing), fails ? "http status: " + std::to_string(row.status) : "");

    const auto returned = Client(Settings{.fail_on_status = false}).send({.url = url(row.path)});
    ASSERT_TRUE(returned) << error_of(returned);
    EXPECT_EQ(returned->status, row.status);
    // A 304 answer has no body under HTTP, whatever the server would send for other statuses.
    EXPECT_EQ(returned->body, row.status == 304 ? "" : "status body");
  }
}

TEST_F(HttpClientTest, FailingStatusIsReportedWithoutReadingTheBody) {
  // The limit of 10 bytes is far below the 5000000 asked for, so reading the body would give the
  // size error in place of the status.
  const Client client(Settings{.max_body_bytes = 10});
  EXPECT_EQ(error_of(client.send({.url = url("/status/503?size=5000000")})), "http status: 503");
  EXPECT_EQ(error_of(client.send({.method = Method::head, .url = url("/status/404")})),
            "http status: 404");
}

TEST_F(HttpClientTest, BodyIsReadUpToTheLimit) {
  struct Row {
    const char* name;
    std::string path;
    std::size_t limit;
    std::string error;
  };
  // The limit is inclusive: 100 bytes pass a limit of 100 and 101 do not. A chunked answer
  // announces no length, so its bytes must be counted as they arrive. Zero is a real limit that
  // only an empty body meets, and an answer returned despite its failing status is held to the
  // limit too.
  const Row rows[] = {
      {"exactly_the_limit", "/bytes/100", 100, ""},
      {"one_byte_over", "/bytes/101", 100, "response body is larger than 100 bytes"},
      {"chunked_at_limit", "/bytes/5000?chunked=1", 5000, ""},
      {"chunked_over", "/bytes/5000?chunked=1", 4999, "response body is larger than 4999 bytes"},
      {"empty_with_zero_limit", "/bytes/0", 0, ""},
      {"returned_status_over", "/status/404?size=11", 10, "response body is larger than 10 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Client client(Settings{.max_body_bytes = row.limit, .fail_on_status = false});
    const auto result = client.send({.url = url(row.path)});
    EXPECT_EQ(error_of(result), row.error);
    if (result) {
      // Each row that succeeds asks for exactly as many bytes as its limit allows.
      EXPECT_EQ(result->body.size(), row.limit);
    }
  }
}

TEST_F(HttpClientTest, RefusedConnectionIsATransportError) {
  const int port = closed_port();
  const auto result = Client().send({.url = "https://127.0.0.1:" + std::to_string(port) + "/"});
  // The time taken varies, so the message is matched as a pattern.
  EXPECT_THAT(error_of(result),
              MatchesRegex("Failed to connect to 127\\.0\\.0\\.1 port " + std::to_string(port) +
                           " after [0-9]+ ms: Couldn't connect to server"));
}

TEST_F(HttpClientTest, TimeLimitsEndTheRequest) {
  // Accepts connections (the kernel does) but never answers the TLS handshake.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening is enough for the kernel to complete TCP connections; nothing here calls accept, so
  // the client's TLS greeting stays unanswered.
  ASSERT_EQ(listen(silent, 8), 0);
  socklen_t length = sizeof address;
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string silent_url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  // The TCP connection succeeds at once, so this shows that connect_timeout covers the TLS
  // handshake as well.
  EXPECT_EQ(error_of(Client(Settings{.connect_timeout = 200ms}).send({.url = silent_url})),
            "SSL connection timeout");
  // On a loaded machine the limit may already strike during the TLS handshake.
  EXPECT_THAT(error_of(Client(Settings{.timeout = 1s}).send({.url = url("/slow/5000")})),
              MatchesRegex("(Operation timed out after [0-9]+ milliseconds with 0 bytes "
                           "received|SSL connection timeout)"));
  // libcurl reads a limit of 0 as none; the client keeps it a limit. So short a limit may end
  // the request as early as the (threaded) host name lookup.
  EXPECT_THAT(error_of(Client(Settings{.timeout = 0ms}).send({.url = url("/slow/1000")})),
              MatchesRegex(".*(timed out after [0-9]+ milliseconds|SSL connection timeout|"
                           "with timeout after [0-9]+ ms).*"));
  // A request that finishes within its limit is not disturbed by it.
  EXPECT_EQ(error_of(Client(Settings{.timeout = 10s}).send({.url = url("/slow/10")})), "");
  close(silent);
}

// The stall limit ends a request on which nothing moves, never one that keeps moving.
TEST_F(HttpClientTest, StallLimitEndsOnlyARequestThatStopsMoving) {
  const Client client(Settings{.stall_timeout = 1s});
  EXPECT_EQ(error_of(client.send({.url = url("/slow/4000")})),
            "no data sent or received for 1 seconds");
  // Twelve bytes sent 200 ms apart take about 2.4 s in all, more than twice the limit, while each
  // gap stays well below it. A limit on the whole request would fail here.
  const auto trickled = client.send({.url = url("/trickle/12?every=200")});
  ASSERT_TRUE(trickled) << error_of(trickled);
  EXPECT_EQ(trickled->body, std::string(12, 'x'));
}

// A caller's stop ends a request whose answer is held back, once its grace is spent; an answer
// that comes within the grace is read; a request stopped before it starts is never sent.
TEST_F(HttpClientTest, StopEndsTheRequestAfterItsGrace) {
  const Client client;
  std::stop_source before;
  before.request_stop();
  // No grace is given with the token, so a stop already requested ends the request at once.
  EXPECT_EQ(error_of(client.send({.url = url("/echo")}, {before.get_token()})), "request stopped");

  std::stop_source during;
  std::jthread stopper([&] {
    // The delay lets the request get under way, so that the stop strikes one in flight and not one
    // that has yet to start.
    std::this_thread::sleep_for(300ms);
    during.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(client.send({.url = url("/slow/30000")}, {during.get_token()})),
            "request stopped");
  // Noticed within about a second of the stop, far before the answer would have come.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  std::stop_source graced;
  graced.request_stop();
  // The token is already stopped, as in the first case, and only the grace differs: the answer,
  // held back for half a second, arrives well within 20 s.
  const auto answer = client.send({.url = url("/slow/500")}, {graced.get_token(), 20s});
  ASSERT_TRUE(answer) << error_of(answer);
  EXPECT_EQ(answer->body, "slow");
}

TEST_F(HttpClientTest, SendsItsUserAgentAndThePathAsGiven) {
  EXPECT_THAT(std::string(user_agent()), MatchesRegex("vesk-core/[0-9]+\\.[0-9]+\\.[0-9]+"));
  // By default libcurl would resolve the dot segments before sending, so the client has to turn
  // that off.
  const auto plain = echoed(Client().send({.url = url("/echo/./a/../b?x=.")}));
  EXPECT_EQ(echoed_header(plain, "User-Agent"), std::string(user_agent()));
  // Dot segments reach the server as written: a signed path must stay the one signed.
  EXPECT_EQ(plain["path"], "/echo/./a/../b?x=.");
  const auto own =
      echoed(Client().send({.url = url("/echo"), .headers = {{"User-Agent", "custom/1"}}}));
  // The lookup returns the first match, so the default agent must not come before the caller's
  // own.
  EXPECT_EQ(echoed_header(own, "User-Agent"), "custom/1");
}

TEST_F(HttpClientTest, RedirectIsTheAnswerWhenNotFollowed) {
  const auto result = Client(Settings{.follow_redirects = false, .fail_on_status = false})
                          .send({.url = url("/redirect/2")});
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(result->status, 302);
  // Asking for /redirect/2 points on to /redirect/1, so this is the first hop and nothing was
  // followed.
  EXPECT_EQ(result->header("Location"), "/redirect/1");
  EXPECT_EQ(result->body, "moved");
}

TEST_F(HttpClientTest, SendsMethodsHeadersAndBodiesAsGiven) {
  // At 2 MiB the body is large enough for libcurl to add an Expect header of its own accord, which
  // the client must suppress.
  const std::string large(2 * 1024 * 1024, 'b');
  struct Row {
    const char* name;
    Method method;
    std::string body;
    std::optional<std::string> content_length;  // as the server saw it
  };
  // An empty POST or PUT still states a length of 0, while a GET or a DELETE without a body sends
  // no length at all. A DELETE with a body states its length.
  const Row rows[] = {
      {"get", Method::get, "", std::nullopt},
      {"post_form", Method::post, "a=1&b=two", "9"},
      {"post_empty", Method::post, "", "0"},
      {"put_large", Method::put, large, std::to_string(large.size())},
      {"put_empty", Method::put, "", "0"},
      {"delete", Method::delete_, "", std::nullopt},
      {"delete_with_body", Method::delete_, "gone", "4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto echo = echoed(Client().send({.method = row.method,
                                            .url = url("/echo?q=1"),
                                            .headers = {{"If-None-Match", "*"}, {"X-Empty", ""}},
                                            .body = row.body}));
    EXPECT_EQ(echo["method"], std::string(method_name(row.method)));
    EXPECT_EQ(echo["path"], "/echo?q=1");
    EXPECT_EQ(echo["body_length"], row.body.size());
    // Comparing digests checks every byte of the large body without sending it back in the echo.
    EXPECT_EQ(echo["body_sha256"], crypto::hex_encode(crypto::sha256(row.body)));
    EXPECT_EQ(echoed_header(echo, "Content-Length"), row.content_length);
    EXPECT_EQ(echoed_header(echo, "If-None-Match"), "*");
    // libcurl removes a header given as a name, a colon and nothing more, so an empty value needs
    // its special form to be sent.
    EXPECT_EQ(echoed_header(echo, "X-Empty"), "");
    // A large body must not wait for "100 Continue", and no content type is made up.
    EXPECT_EQ(echoed_header(echo, "Expect"), std::nullopt);
    EXPECT_EQ(echoed_header(echo, "Content-Type"), std::nullopt);
  }

  const auto form =
      echoed(Client().send({.method = Method::post,
                            .url = url("/echo"),
                            .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                            .body = "grant_type=refresh_token"}));
  EXPECT_EQ(echoed_header(form, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(form["body"], "grant_type=refresh_token");

  const auto head = Client().send({.method = Method::head, .url = url("/bytes/50")});
  ASSERT_TRUE(head) << error_of(head);
  EXPECT_EQ(head->status, 200);
  // The length describes the body a GET would return. The client must not wait for those 50 bytes,
  // as an answer to HEAD carries none.
  EXPECT_EQ(head->header("Content-Length"), "50");
  EXPECT_EQ(head->body, "");
}

TEST_F(HttpClientTest, FollowsRedirectsAndKeepsOnlyTheFinalResponse) {
  const auto result = Client().send({.url = url("/redirect/3")});
  const auto echo = echoed(result);
  EXPECT_EQ(echo["path"], "/echo");
  EXPECT_EQ(result->status, 200);
  // The answers on the way were redirects with a Location of their own; none of their headers may
  // be left in the response returned.
  EXPECT_EQ(result->header("X-Hop"), std::nullopt);
  EXPECT_EQ(result->header("Location"), std::nullopt);
  EXPECT_EQ(result->header("Content-Type"), "application/json");
}

TEST_F(HttpClientTest, OneClientServesSeveralThreads) {
  // The stand-in answers none of the eight requests before all eight are in flight at once (a
  // client that sent them one after the other gets 503).
  const Client client;
  // Sized beforehand, so each thread writes only its own element and no lock is needed.
  std::vector<std::expected<Response, HttpError>> results(8);
  {
    // Leaving this scope joins the threads, so the results are complete before they are read
    // below.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      // The index is copied, as the loop changes it while the thread runs.
      threads.emplace_back([&, i] {
        // The sizes run from 1000 to 8000 and no two are equal, so an answer given to the wrong
        // thread would show.
        results[i] = client.send({.url = url("/gather/8?size=" + std::to_string(1000 * (i + 1)))});
      });
    }
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i]) << error_of(results[i]);
    EXPECT_EQ(results[i]->body, std::string(1000 * (i + 1), 'x'));
  }
}

TEST_F(HttpClientTest, RefusesRequestsThatCannotBeSentAsGiven) {
  struct Row {
    const char* name;
    Request request;
    std::string error;
  };
  // The error for a line break names the header but not its value, and the one for a bad name does
  // not quote the name, which in the second row holds a token. The last row is refused by libcurl,
  // with its own text.
  const Row rows[] = {
      {"line_break_in_value",
       {.url = url("/echo"), .headers = {{"X-Bad", "a\r\nX-Injected: 1"}}},
       "invalid request: the value of header 'X-Bad' holds a line break or NUL"},
      {"whole_line_as_name",
       {.url = url("/echo"), .headers = {{"Authorization: Token abc123", "x"}}},
       "invalid request: a header name is empty or holds a character not allowed in it"},
      {"empty_name",
       {.url = url("/echo"), .headers = {{"", "x"}}},
       "invalid request: a header name is empty or holds a character not allowed in it"},
      {"head_with_body",
       {.method = Method::head, .url = url("/echo"), .body = "x"},
       "invalid request: a HEAD request cannot carry a body"},
      {"other_scheme",
       {.url = "ftp://127.0.0.1/file"},
       "Protocol \"ftp\" not supported or disabled in libcurl"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(error_of(Client().send(row.request)), row.error);
  }
}

TEST_F(HttpClientTest, ErrorTextsHoldNoSecret) {
  const std::string port = std::to_string(closed_port());
  // The same closed port serves as the target and as the proxy, so a refusal reads the same in
  // both cases.
  const std::string refused = "127.0.0.1:" + port;
  // The URL, the header and the form body each carry a value marked s3cret, as do the proxy
  // addresses below, and the user names end in -user. Two substring checks therefore cover all of
  // them.
  const Request request{.method = Method::post,
                        .url = "https://svc-user:url-s3cret@" + refused + "/token",
                        .headers = {{"Authorization", "Token header-s3cret"}},
                        .body = "client_secret=form-s3cret&refresh_token=tok-s3cret"};
  const std::string connect_failed = "Failed to connect to 127\\.0\\.0\\.1 port " + port +
                                     " after [0-9]+ ms: Couldn't connect to server";
  struct Row {
    const char* name;
    const char* variable;  // a proxy variable to set, or null
    std::string value;
    std::string error;  // a regular expression
  };
  // In the last row the user name and password before the at sign give way to three asterisks,
  // while the scheme, host and port stay readable.
  const Row rows[] = {
      {"refused", nullptr, "", connect_failed},
      {"proxy_refused", "https_proxy", "http://proxy-user:proxy-s3cret@" + refused, connect_failed},
      // libcurl quotes the whole proxy text here, credentials and all.
      {"proxy_scheme_unsupported", "https_proxy", "gopher://proxy-user:proxy-s3cret@" + refused,
       "Unsupported proxy scheme for 'gopher://\\*\\*\\*@127\\.0\\.0\\.1:" + port + "'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv env;
    if (row.variable) env.set(row.variable, row.value);
    const std::string error = error_of(Client().send(request));
    // The pattern must match the whole text, so nothing can follow or precede the expected
    // message.
    EXPECT_THAT(error, MatchesRegex(row.error));
    EXPECT_THAT(error, Not(HasSubstr("s3cret")));
    EXPECT_THAT(error, Not(HasSubstr("-user")));
  }
}

}  // namespace
}  // namespace vesk::platform::http
