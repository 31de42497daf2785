#pragma once

#include <string>

namespace vesk::platform::sqlite {

// The error of an SQLite call: the library's extended result code (SQLITE_BUSY is 5,
// SQLITE_CONSTRAINT_PRIMARYKEY 1555...) and its message ("UNIQUE constraint failed:
// sync_logs.execution_id, sync_logs.stage", "database is locked"). Opening names the file in the
// message, as the library's own text does not.
struct SqliteError {
  int code = 0;
  std::string message;

  // The message alone; callers put it into their own template.
  std::string to_string() const { return message; }
};

// Whether `error` is SQLite's busy or locked error (any of their extended codes): another
// connection held the database, and the same call may succeed later.
bool is_busy(const SqliteError& error);

// SQLITE_MISMATCH with `message`: a stored value of another type than the reader needs.
SqliteError type_mismatch(std::string message);

}  // namespace vesk::platform::sqlite
