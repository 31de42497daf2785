#pragma once

#include <string>
#include <system_error>
#include <variant>

namespace vesk::runtime::storage {

// The error of every storage operation.
struct StorageError {
  // A file operation failed ("{strerror} (os error {errno})"), or an object store, its
  // configuration or its set-up failed (the cause's own message).
  struct Io {
    std::string message;  // "I/O error: {}"
  };
  // A record could not be written or read as JSON; the reader's message names the position.
  struct Json {
    std::string message;  // "failed to serialize/deserialize: {}"
  };
  // A name refused as a single path component or object-key component.
  struct InvalidFilename {
    std::string name;  // "invalid filename: {}"
  };
  // A project file's backend type that names no kind of state store ("local", "s3", "gcs").
  struct UnknownBackendType {
    std::string type;  // "unknown backend type: {}", the type as written
  };

  std::variant<Io, Json, InvalidFilename, UnknownBackendType> variant;

  // An Io error for an operating-system failure; the text names no path.
  static StorageError os(const std::error_code& error);

  std::string to_string() const;
};

}  // namespace vesk::runtime::storage
