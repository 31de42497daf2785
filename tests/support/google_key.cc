#include "support/google_key.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::test_support {

const RsaKey& rsa_key() {
  static const TempDir dir;
  static const RsaKey key = [] {
    const std::filesystem::path private_pem = dir.path() / "key.pem";
    const std::filesystem::path public_pem = dir.path() / "pub.pem";
    EXPECT_EQ(net::run_command({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                "rsa_keygen_bits:2048", "-out", private_pem.string()})
                  .exit_code,
              0);
    EXPECT_EQ(net::run_command({"openssl", "pkey", "-in", private_pem.string(), "-pubout", "-out",
                                public_pem.string()})
                  .exit_code,
              0);
    std::ifstream in(private_pem);
    std::stringstream text;
    text << in.rdbuf();
    return RsaKey{text.str(), public_pem};
  }();
  return key;
}

std::string service_account_key_json(const std::string& token_uri, bool with_type) {
  nlohmann::ordered_json key;
  if (with_type) key["type"] = "service_account";
  key["client_email"] = "robot@p.iam.example";
  key["private_key"] = rsa_key().pem;
  key["token_uri"] = token_uri;
  return key.dump();
}

}  // namespace vesk::test_support
