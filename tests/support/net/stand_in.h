#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::test_support::net {

// A self-signed certificate for 127.0.0.1, and for `dns_names` when given, made with the openssl
// program.
struct TestCertificate {
  std::filesystem::path cert;  // PEM; trusting this file trusts the server
  std::filesystem::path key;
};
TestCertificate make_certificate(const TempDir& dir, const std::string& name,
                                 const std::vector<std::string>& dns_names = {});

// A stand-in server started as a child process: a Python script from tests/fakes that prints its
// port as its first line. Terminated and reaped by the destructor.
class ChildServer {
 public:
  ChildServer(const std::string& script, const std::vector<std::string>& args);
  ~ChildServer();
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  int port() const { return port_; }
  // "scheme://127.0.0.1:port" followed by `path`.
  std::string url(const std::string& scheme, const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The HTTPS stand-in (tests/fakes/https_server.py) with `certificate`.
ChildServer start_https_server(const TestCertificate& certificate);
// The same, answering the paths listed in the JSON file `routes` from it and appending one JSON
// line per request to `requests` (see tests/fakes/https_server.py).
ChildServer start_https_server(const TestCertificate& certificate,
                               const std::filesystem::path& routes,
                               const std::filesystem::path& requests);
// The same server speaking plain HTTP.
ChildServer start_http_server();
// The forward proxy (tests/fakes/http_proxy.py), writing one line per request to `log`.
ChildServer start_proxy(const std::filesystem::path& log);
// The same, tunnelling every CONNECT to 127.0.0.1:`connect_to` whatever host it names: with
// "https_proxy" set to it, a client reaches the stand-in at that port under any host name.
ChildServer start_proxy(const std::filesystem::path& log, int connect_to);

}  // namespace vesk::test_support::net
