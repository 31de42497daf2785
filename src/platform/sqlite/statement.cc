/*
 * Drives one prepared statement through its cycle: bind the parameters, step to each row, read its
 * columns, then reset. The library refuses a bind after a step until the statement is reset. Text
 * and blob reads return views into memory of the library, so a caller copies what it needs before
 * the next step or reset.
 */
#include "platform/sqlite/statement.h"

#include <sqlite3.h>

#include <climits>

namespace vesk::platform::sqlite {

void Statement::Finalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

// The connection is found through the statement itself, so no link to the Database is needed. It
// reports its latest error, so this must directly follow the failed call.
SqliteError Statement::error(int code) const {
  sqlite3* db = sqlite3_db_handle(statement_.get());
  return SqliteError{db ? sqlite3_extended_errcode(db) : code,
                     db ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

// The size is checked first because the library takes an int, and a negative length would mean "up
// to the NUL". SQLITE_TRANSIENT makes it copy the bytes, so `text` may go away after the call.
std::expected<void, SqliteError> Statement::bind_text(int index, std::string_view text) {
  if (text.size() > INT_MAX)
    return std::unexpected(SqliteError{SQLITE_TOOBIG, "string or blob too big"});
  const int code = sqlite3_bind_text(statement_.get(), index, text.data(),
                                     static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (code != SQLITE_OK) return std::unexpected(error(code));
  return {};
}

std::expected<void, SqliteError> Statement::bind_int64(int index, std::int64_t value) {
  const int code = sqlite3_bind_int64(statement_.get(), index, value);
  if (code != SQLITE_OK) return std::unexpected(error(code));
  return {};
}

std::expected<bool, SqliteError> Statement::step() {
  const int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return std::unexpected(error(code));
}

// Rows that do turn up are stepped over and lost. The statement is not reset here; that stays with
// the caller.
std::expected<void, SqliteError> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

void Statement::reset() { sqlite3_reset(statement_.get()); }

int Statement::column_count() const { return sqlite3_column_count(statement_.get()); }

std::string_view Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(statement_.get(), column);
  return name ? std::string_view(name) : std::string_view();
}

// Ask for the type before reading the value: a read that converts the value leaves the reported
// type undefined.
ValueType Statement::column_type(int column) const {
  switch (sqlite3_column_type(statement_.get(), column)) {
    case SQLITE_INTEGER:
      return ValueType::integer;
    case SQLITE_FLOAT:
      return ValueType::real;
    case SQLITE_TEXT:
      return ValueType::text;
    case SQLITE_BLOB:
      return ValueType::blob;
    default:
      return ValueType::null;
  }
}

// The library converts other types: NULL reads as 0 and the text "12" as 12, so only column_type()
// tells them apart.
std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

double Statement::column_double(int column) const {
  return sqlite3_column_double(statement_.get(), column);
}

std::string_view Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(statement_.get(), column);
  if (text == nullptr) return {};
  // The length is asked for after the text, so that it counts the text's bytes.
  const int length = sqlite3_column_bytes(statement_.get(), column);
  // The explicit length keeps bytes after an embedded NUL.
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

std::string_view Statement::column_blob(int column) const {
  const void* blob = sqlite3_column_blob(statement_.get(), column);
  // A blob of zero length gives null as well, so an empty view does not prove NULL; column_type()
  // does.
  if (blob == nullptr) return {};
  const int length = sqlite3_column_bytes(statement_.get(), column);
  return std::string_view(static_cast<const char*>(blob), static_cast<std::size_t>(length));
}

}  // namespace vesk::platform::sqlite
