/*
 * Runs openssl twice on the first call, once to generate the private key and once to derive the
 * public half from it, then reads the private PEM back into memory.
 */
#include "support/rsa_test_key.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::test_support {

const RsaTestKey& rsa_test_key() {
  // Declared before the key because the key's initializer writes into it, and static so that the
  // files outlive the call.
  static const TempDir dir;
  static const RsaTestKey key = [] {
    const std::filesystem::path private_pem = dir.path() / "key.pem";
    const std::filesystem::path public_pem = dir.path() / "pub.pem";
    // EXPECT rather than ASSERT, which cannot return from a function that has a result; after a
    // failed run the code goes on.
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
    return RsaTestKey{text.str(), private_pem, public_pem};
  }();
  return key;
}

}  // namespace vesk::test_support
