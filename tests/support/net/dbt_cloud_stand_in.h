#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/net/scratch.h"
#include "support/net/stand_in.h"
#include "support/temp_dir.h"

namespace vesk::test_support::net {

// A stand-in for the dbt Cloud REST interface: the HTTPS stand-in with a certificate for
// `host`, reached through the local proxy, which tunnels every CONNECT to it. While the object
// lives, "https_proxy" names that proxy, "SSL_CERT_FILE" the certificate, and no other proxy
// variable is set; so a client that asks for "https://{host}/..." talks to the stand-in, and all
// traffic stays on 127.0.0.1.
class DbtCloudStandIn {
 public:
  static constexpr const char* host = "cloud.stand-in.test";

  struct Answer {
    int status = 200;
    std::string body;
    int delay_ms = 0;
  };

  DbtCloudStandIn();

  // Replaces the answers: path (query included) to answer. Other paths get 404.
  void answer(const std::map<std::string, Answer>& answers) const;

  // The requests received since the last call, oldest first: {"method", "path", "headers"}.
  std::vector<nlohmann::json> take_requests() const;

  // Writes a credentials file under the scratch directory and returns its path.
  std::filesystem::path credentials(const std::string& yaml,
                                    const std::string& name = "dbt_cloud.yml") const;

  const TempDir& dir() const { return dir_; }
  // What the proxy saw, one "CONNECT host:port" line per tunnel, since the last call.
  std::string take_proxy_log() const;

 private:
  TempDir dir_;
  ScopedEnv env_;
  TestCertificate certificate_;
  std::filesystem::path routes_;
  std::filesystem::path requests_;
  std::filesystem::path proxy_log_;
  ChildServer server_;
  ChildServer proxy_;
};

// The value of the first header called `name` (compared without regard to case) of a recorded
// request; "" when there is none.
std::string header_of(const nlohmann::json& request, const std::string& name);

}  // namespace vesk::test_support::net
