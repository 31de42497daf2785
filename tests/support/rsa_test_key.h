#pragma once

#include <filesystem>
#include <string>

namespace vesk::test_support {

// An RSA key of 2048 bits made by the openssl program once per test process (making one takes a
// while): its unencrypted PKCS#8 PEM text and the files of both halves, in a directory that lives
// as long as the process.
struct RsaTestKey {
  std::string pem;
  std::filesystem::path private_pem;
  std::filesystem::path public_pem;
};

const RsaTestKey& rsa_test_key();

}  // namespace vesk::test_support
