#pragma once

#include <string>
#include <variant>

namespace vesk::runtime::warehouse {

// The error of every warehouse operation and of opening a connection. Higher layers show it
// behind "connection error: ".
struct ConnectionError {
  // A dbt output's "type" that names no supported warehouse, or a setting that names a way of
  // authenticating the warehouse's client does not know (the client's text says which).
  struct UnsupportedAdapter {
    std::string type;
  };
  // A required setting of a profile output or connection is absent or not text.
  struct MissingField {
    std::string field;
  };
  // Profiles, credentials or tokens could not be obtained.
  struct AuthFailed {
    std::string detail;
  };
  // The warehouse refused a statement, or its answer cannot be used.
  struct QueryFailed {
    std::string detail;
  };
  // An HTTP exchange failed in transport or answered with an error status.
  struct Http {
    std::string detail;
  };
  std::variant<UnsupportedAdapter, MissingField, AuthFailed, QueryFailed, Http> variant;

  // "unsupported adapter type: {}", "missing required field '{}' in profile output",
  // "authentication failed: {}", "query failed: {}", "http error: {}"
  std::string to_string() const;
};

}  // namespace vesk::runtime::warehouse
