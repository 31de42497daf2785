#pragma once

#include <filesystem>
#include <string>

namespace vesk::test_support {

// An RSA key made once for the whole test program: its PEM text (PKCS#8) and the path of a file
// holding its public half, for checking signatures with openssl.
struct RsaKey {
  std::string pem;
  std::filesystem::path public_pem;
};
const RsaKey& rsa_key();

// A service-account key file's text: "client_email" "robot@p.iam.example", "private_key" the
// PEM of rsa_key(), "token_uri" as given, preceded by "type": "service_account" when `with_type`.
std::string service_account_key_json(const std::string& token_uri, bool with_type);

}  // namespace vesk::test_support
