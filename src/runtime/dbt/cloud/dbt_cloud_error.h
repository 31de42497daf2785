#pragma once

#include <string>
#include <variant>

namespace vesk::runtime::dbt::cloud {

// The error of dbt Cloud access: reading the credentials file, talking to the REST interface, and
// the sync preflight's refusals. Compilation and the sync workflow carry its text.
struct DbtCloudError {
  // The credentials file could not be read: "{path}: {os error}".
  struct ReadCredentials {
    std::string message;
  };
  // The credentials file is not YAML, or not a mapping of texts.
  struct ParseCredentials {
    std::string message;  // the YAML reader's message
  };
  // A key of the credentials file is absent, empty or null.
  struct MissingField {
    std::string field;  // "account-id", "account-host" or "token-value"
  };
  struct InvalidAccountId {
    std::string account_id;  // as read
  };
  struct InvalidAccountHost {
    std::string host;  // as read
  };
  // No response, or an error status: the HTTP client's text, which never holds the token.
  struct Request {
    std::string message;
  };
  // A response body that is too long, not JSON, or not of the expected shape.
  struct UnexpectedResponse {
    std::string message;
  };
  // A message of its own, such as the preflight's refusal.
  struct Other {
    std::string message;
  };
  std::variant<ReadCredentials, ParseCredentials, MissingField, InvalidAccountId,
               InvalidAccountHost, Request, UnexpectedResponse, Other>
      variant;

  // "failed to read credentials file: {}", "failed to parse credentials file: {}",
  // "missing required field '{}' in credentials file", "account-id must be numeric, got: {}",
  // "account-host must be a plain hostname (letters, digits, dots, hyphens), got: {}",
  // "API request failed: {}", "unexpected API response: {}", "{}"
  std::string to_string() const;
};

}  // namespace vesk::runtime::dbt::cloud
