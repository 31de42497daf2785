#include "platform/sqlite/sqlite_error.h"

#include <sqlite3.h>

#include <utility>

namespace vesk::platform::sqlite {

SqliteError type_mismatch(std::string message) {
  return SqliteError{SQLITE_MISMATCH, std::move(message)};
}

}  // namespace vesk::platform::sqlite
