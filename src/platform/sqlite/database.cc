/*
 * Opens a SQLite connection, compiles statements on it and runs them, turning each failure into an
 * SqliteError. Statements that run often are compiled once and kept, either in a slot of the
 * caller or in the connection's own list. Both ways go through prepare(), which insists on exactly
 * one statement, while execute_batch() hands a whole script to the library.
 */
#include "platform/sqlite/database.h"

#include <sqlite3.h>

#include <climits>
#include <string>
#include <utility>

#include "platform/os/nul.h"
#include "platform/text/lossy_utf8.h"

namespace vesk::platform::sqlite {
namespace {

// The connection holds only the message of its latest call, so this must run before anything else
// uses `db`. Without a connection the general text for `code` serves.
SqliteError error_of(sqlite3* db, int code) {
  return SqliteError{code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

}  // namespace

void Database::Close::operator()(sqlite3* db) const {
  // The "v2" close never fails for want of finalized statements: it closes once the last one goes.
  sqlite3_close_v2(db);
}

std::expected<Database, SqliteError> Database::open(const std::filesystem::path& path,
                                                    const OpenOptions& options) {
  // The library would take the name up to the NUL, which names another file.
  if (os::contains_nul(path.native())) {
    return std::unexpected(SqliteError{
        SQLITE_CANTOPEN, "unable to open database file: path contains a NUL character"});
  }
  int flags = SQLITE_OPEN_READWRITE;
  if (options.create) flags |= SQLITE_OPEN_CREATE;
  if (options.uri) flags |= SQLITE_OPEN_URI;
  if (options.no_mutex) flags |= SQLITE_OPEN_NOMUTEX;
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Even a failed open usually hands out a connection, which holds the message and must be closed.
  std::unique_ptr<sqlite3, Close> db(raw);
  if (code != SQLITE_OK) {
    // Extended codes are not switched on yet, so `code` may be only the primary one. The low byte
    // of an extended code is its primary code: 526 & 0xff is 14, SQLITE_CANTOPEN.
    const int extended = db ? sqlite3_extended_errcode(db.get()) : code;
    SqliteError error = error_of(db.get(), extended);
    if ((extended & 0xff) == SQLITE_CANTOPEN) {
      error.message += ": " + text::decode_utf8_lossy(path.native());
    }
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  const auto millis = options.busy_timeout.count();
  // The library takes an int, so the wait is clamped before the cast: -5 becomes 0, and 3000000000
  // becomes INT_MAX.
  if (const int busy = sqlite3_busy_timeout(
          db.get(), static_cast<int>(millis > INT_MAX ? INT_MAX : (millis < 0 ? 0 : millis)));
      busy != SQLITE_OK) {
    return std::unexpected(error_of(db.get(), busy));
  }
  return Database(std::move(db));
}

std::expected<void, SqliteError> Database::execute_batch(const char* sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
  if (code == SQLITE_OK) return {};
  // The library allocated `message`; it is copied into the error before it is freed.
  SqliteError error{sqlite3_extended_errcode(db_.get()), message ? message : sqlite3_errstr(code)};
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

std::expected<Statement*, SqliteError> Database::prepare_kept(std::optional<Statement>& slot,
                                                              std::string_view sql) {
  // Once the slot is filled, `sql` is not looked at again, so a slot must stay with one text. A
  // failed compile leaves it empty, and the next call tries again.
  if (!slot) {
    auto prepared = prepare(sql);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    slot.emplace(std::move(*prepared));
  }
  return &*slot;
}

std::expected<void, SqliteError> Database::execute_kept(std::string_view sql) {
  Statement* statement = nullptr;
  // Texts are matched byte for byte and entries are not evicted, so varying texts would make the
  // list grow and the search slow.
  for (auto& [text, kept] : kept_) {
    if (text == sql) {
      statement = &kept;
      break;
    }
  }
  if (statement == nullptr) {
    auto prepared = prepare(sql);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    statement = &kept_.emplace_back(std::string(sql), std::move(*prepared)).second;
  }
  // The reset happens on failure too, after run() has copied the error, so the kept statement is
  // ready for its next use.
  const ResetOnExit reset(*statement);
  return statement->run();
}

std::expected<Statement, SqliteError> Database::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sql.size() > INT_MAX)
    return std::unexpected(SqliteError{SQLITE_TOOBIG, "string or blob too big"});
  const int code =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  // Ownership is taken before the checks, so that each return below finalizes the statement.
  Statement statement(raw);
  if (code != SQLITE_OK) return std::unexpected(error_of(db_.get(), code));
  // An empty text, or one of comments alone, compiles without error but yields no statement.
  if (raw == nullptr) {
    return std::unexpected(SqliteError{SQLITE_MISUSE, "no statement in the SQL text"});
  }
  // `tail` points just past the first statement. "SELECT 1; \n" passes, while "SELECT 1; SELECT 2"
  // stops at the second 'S'; a comment after the semicolon is refused as well.
  for (const char* rest = tail; rest && rest < sql.data() + sql.size(); ++rest) {
    if (*rest != ' ' && *rest != '\n' && *rest != '\t' && *rest != '\r' && *rest != ';') {
      return std::unexpected(SqliteError{SQLITE_MISUSE, "more than one statement in the SQL text"});
    }
  }
  return statement;
}

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

}  // namespace vesk::platform::sqlite
