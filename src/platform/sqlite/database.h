#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sqlite/sqlite_error.h"
#include "platform/sqlite/statement.h"

struct sqlite3;

namespace vesk::platform::sqlite {

struct OpenOptions {
  bool create = true;  // create the file when it is missing
  bool uri = false;    // accept "file:" URIs as the name
  // The connection is used by one thread at a time, so it goes without the library's own
  // per-connection mutex (the library stays thread-safe as a whole).
  bool no_mutex = true;
  // How long a statement waits for a lock held by another connection before failing with
  // SQLITE_BUSY; zero fails at once.
  std::chrono::milliseconds busy_timeout{0};
};

// One open SQLite connection, opened read-write with extended result codes on. Move-only; not
// for use by two threads at once. Statements prepared from it must be dropped before it is; a
// statement that outlives it keeps the file open until the statement is dropped too.
class Database {
 public:
  // Opens (or creates) `path`. A missing parent directory is an error: nothing is created but
  // the file itself. A path holding a NUL fails with SQLITE_CANTOPEN, "unable to open database
  // file: path contains a NUL character", and opens nothing.
  static std::expected<Database, SqliteError> open(const std::filesystem::path& path,
                                                   const OpenOptions& options);

  // Runs every statement of `sql` in turn (no results); stops at the first failure.
  std::expected<void, SqliteError> execute_batch(const char* sql);
  // Compiles one statement; text after the first statement is an error.
  std::expected<Statement, SqliteError> prepare(std::string_view sql);
  // The statement kept in `slot`, compiled from `sql` on its first use and kept there: for a
  // statement run again and again, which is then parsed once. `slot` must be dropped before
  // this connection.
  std::expected<Statement*, SqliteError> prepare_kept(std::optional<Statement>& slot,
                                                      std::string_view sql);

  // Runs `sql`, one statement that returns no rows, through a statement this connection compiles
  // on its first use and keeps: for the few fixed statements (a savepoint, its release, a
  // commit) that a writer runs for every write, which would otherwise be parsed each time.
  std::expected<void, SqliteError> execute_kept(std::string_view sql);

  // Whether a transaction is open (autocommit is off).
  bool in_transaction() const;

  sqlite3* handle() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  explicit Database(std::unique_ptr<sqlite3, Close> db) : db_(std::move(db)) {}

  std::unique_ptr<sqlite3, Close> db_;
  // The statements of execute_kept, by their text; a handful, so a list. Declared after db_ so
  // that they are finalized before the connection closes.
  std::vector<std::pair<std::string, Statement>> kept_;
};

}  // namespace vesk::platform::sqlite
