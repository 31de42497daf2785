#pragma once

#include <string>
#include <variant>

namespace vesk::runtime::google_auth {

// The error of obtaining a Google access token. Its texts are those of the warehouse's connection
// errors of the same names, so a caller may show either.
struct GoogleAuthError {
  // Credentials could not be read, parsed, or signed with.
  struct AuthFailed {
    std::string detail;
  };
  // The token request failed in transport, answered with an error status, or gave no token.
  struct Http {
    std::string detail;
  };
  std::variant<AuthFailed, Http> variant;

  // "authentication failed: {}", "http error: {}"
  std::string to_string() const;
};

}  // namespace vesk::runtime::google_auth
