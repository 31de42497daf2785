#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "platform/sqlite/sqlite_error.h"
#include "runtime/log/log_error.h"
#include "runtime/warehouse/connection_error.h"

namespace vesk::runtime::log_export {

// The error of the export of the log tables. SQLite failures of the export's own queries travel
// as Log (LogError::Sqlite); texts of other layers (compilation, storage) travel as Io.
struct ExportError {
  struct Sqlite {
    platform::sqlite::SqliteError error;  // "sqlite error: {}"
  };
  // A file could not be read, written or removed, or another layer failed with this text.
  struct Io {
    std::string message;  // "I/O error: {}"
  };
  // A watermark that does not read, or a record that does not write.
  struct Json {
    std::string message;  // "JSON error: {}"
  };
  struct Log {
    log::LogError error;  // "log error: {}"
  };
  // A table name that is none of the log tables.
  struct UnknownTable {
    std::string name;  // "unknown table: {}"
  };
  // The warehouse refused the load or the merge, or could not be reached.
  struct Connection {
    warehouse::ConnectionError error;  // "connection error: {}"
  };
  // The export's stop came before its next request to the warehouse or the bucket.
  struct Stopped {};  // "export stopped before it finished"
  std::variant<Sqlite, Io, Json, Log, UnknownTable, Connection, Stopped> variant;

  // An Io error of an operating-system failure: "{strerror} (os error {errno})".
  static ExportError os(const std::error_code& error);

  std::string to_string() const;
};

}  // namespace vesk::runtime::log_export
