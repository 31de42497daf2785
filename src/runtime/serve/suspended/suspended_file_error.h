#pragma once

#include <string>
#include <variant>

#include "runtime/storage/storage_error.h"

namespace vesk::runtime::serve::suspended {

// The error of the suspension-file functions behind resume: an I/O failure, shown without a
// prefix of its own, so that the host sees the failure's text as it stands.
struct SuspendedFileError {
  // A file or directory operation failed: "{strerror} (os error {errno})", or the failure's own
  // text ("file is not valid UTF-8", "path contains a NUL character").
  struct Io {
    std::string message;  // shown unchanged
  };
  // A name refused as a record's file name: an input error, nothing was touched for it.
  struct InvalidFilename {
    std::string name;  // "invalid filename: {}"
  };

  std::variant<Io, InvalidFilename> variant;

  // The same failure of a local-file helper: its Io message and its refused name carried over
  // as they are (a JSON failure, which these functions never meet, keeps its whole text).
  static SuspendedFileError from_storage(const storage::StorageError& error);

  std::string to_string() const;
};

}  // namespace vesk::runtime::serve::suspended
