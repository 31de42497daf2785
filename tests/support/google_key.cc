/*
 * Builds the key as ordered JSON, so the fields appear in insertion order, and dump() escapes the
 * line breaks of the PEM.
 */
#include "support/google_key.h"

#include <nlohmann/json.hpp>

#include "support/rsa_test_key.h"

namespace vesk::test_support {

std::string service_account_key_json(const std::string& token_uri, bool with_type) {
  nlohmann::ordered_json key;
  if (with_type) key["type"] = "service_account";
  key["client_email"] = "robot@p.iam.example";
  key["private_key"] = rsa_test_key().pem;
  key["token_uri"] = token_uri;
  return key.dump();
}

}  // namespace vesk::test_support
