#pragma once

#include <string>
#include <variant>

#include "platform/sqlite/sqlite_error.h"

namespace vesk::runtime::log {

// The error of the log store and of the stage output files.
struct LogError {
  // Opening the database, its schema, or a statement failed; the call's rows were rolled back.
  struct Sqlite {
    platform::sqlite::SqliteError error;  // "sqlite error: {}"
  };
  // A stage output file or an export file could not be written.
  struct Io {
    std::string message;  // "I/O error: {}": "{strerror} (os error {errno})", or the cause's text
  };
  // A timestamp whose first ten bytes are not a date ("YYYY-MM-DD" by shape).
  struct InvalidTimestamp {
    std::string text;  // "invalid timestamp format: {}", the whole text
  };
  // An asset name that cannot be a directory name below the output directory.
  struct InvalidAssetName {
    std::string name;  // "invalid asset name: {}"
  };
  std::variant<Sqlite, Io, InvalidTimestamp, InvalidAssetName> variant;

  std::string to_string() const;
};

}  // namespace vesk::runtime::log
