#pragma once

#include <filesystem>
#include <string>

#include "support/net/https_stand_in.h"

namespace vesk::test_support::net {

// A stand-in for the dbt Cloud REST interface: the HTTPS stand-in for `host`, so a client that
// asks for "https://{host}/..." talks to it.
class DbtCloudStandIn : public HttpsStandIn {
 public:
  static constexpr const char* host = "cloud.stand-in.test";

  DbtCloudStandIn() : HttpsStandIn({host}) {}

  // Writes a credentials file under the scratch directory and returns its path.
  std::filesystem::path credentials(const std::string& yaml,
                                    const std::string& name = "dbt_cloud.yml") const;
};

}  // namespace vesk::test_support::net
