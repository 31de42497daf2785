/*
 * Classifies SQLite errors by primary code and builds the mismatch error.
 */
#include "platform/sqlite/sqlite_error.h"

#include <sqlite3.h>

#include <utility>

namespace vesk::platform::sqlite {

bool is_busy(const SqliteError& error) {
  // SQLITE_BUSY_SNAPSHOT, 517, keeps 5 in its low byte: SQLITE_BUSY.
  const int primary = error.code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

SqliteError type_mismatch(std::string message) {
  return SqliteError{SQLITE_MISMATCH, std::move(message)};
}

}  // namespace vesk::platform::sqlite
