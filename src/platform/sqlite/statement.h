#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "platform/sqlite/sqlite_error.h"

struct sqlite3_stmt;

namespace vesk::platform::sqlite {

// The storage class of one column value of the current row.
enum class ValueType { integer, real, text, blob, null };

// One prepared statement. Parameters are numbered from 1 (?1, ?2...), columns from 0. A statement
// is reusable: reset() ends the current execution (releasing the locks a read holds) and keeps
// the bindings, which the next bind calls replace. Move-only; used by one thread at a time.
class Statement {
 public:
  // Each bind copies the value into the statement.
  std::expected<void, SqliteError> bind_text(int index, std::string_view text);
  std::expected<void, SqliteError> bind_int64(int index, std::int64_t value);

  // Runs the statement one step: true when a row is ready to be read, false when it has finished.
  std::expected<bool, SqliteError> step();
  // Runs a statement that returns no rows to its end.
  std::expected<void, SqliteError> run();
  // Ends the current execution. Never fails: an error of the last step was already returned.
  void reset();

  int column_count() const;
  std::string_view column_name(int column) const;
  // Of the current row (valid until the next step or reset):
  ValueType column_type(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string_view column_text(int column) const;  // empty for NULL
  std::string_view column_blob(int column) const;  // the bytes; empty for NULL

 private:
  friend class Database;
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  SqliteError error(int code) const;

  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

// Resets a statement when the scope ends, so that a cached statement never keeps a read open
// (and its locks held) after an early return.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement& statement) : statement_(statement) {}
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;
  ~ResetOnExit() { statement_.reset(); }

 private:
  Statement& statement_;
};

}  // namespace vesk::platform::sqlite
