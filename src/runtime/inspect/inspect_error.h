#pragma once

#include <string>
#include <system_error>
#include <variant>

namespace vesk::runtime::inspect {

// The error of the inspection records, their store and the inspection of warehouse objects.
struct InspectError {
  // A file operation failed: "{strerror} (os error {errno})", no path.
  struct Io {
    std::string message;  // "I/O error: {}"
  };
  // A record could not be read or written as JSON; the reader's message names the position.
  struct Json {
    std::string message;  // "JSON serialization error: {}"
  };
  // An asset name that cannot name a directory, kept unchanged.
  struct InvalidAssetName {
    std::string name;  // "invalid asset name for path: {}"
  };
  // A warehouse query failed: a connection error's text, or a text about its answer.
  struct ConnectionFailed {
    std::string message;  // "connection error: {}"
  };
  // A finish time that is not RFC 3339 text: "{text}: {parser message}".
  struct InvalidTimestamp {
    std::string message;  // "invalid timestamp: {}"
  };

  std::variant<Io, Json, InvalidAssetName, ConnectionFailed, InvalidTimestamp> variant;

  // An Io error for an operating-system failure.
  static InspectError os(const std::error_code& error);

  std::string to_string() const;
};

}  // namespace vesk::runtime::inspect
