#pragma once

#include <string>

namespace vesk::test_support {

// A service-account key file's text: "client_email" "robot@p.iam.example", "private_key" the
// PEM of rsa_test_key(), "token_uri" as given, preceded by "type": "service_account" when
// `with_type`.
std::string service_account_key_json(const std::string& token_uri, bool with_type);

}  // namespace vesk::test_support
