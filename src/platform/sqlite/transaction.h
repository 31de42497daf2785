#pragma once

#include <expected>
#include <utility>

#include "platform/sqlite/database.h"
#include "platform/sqlite/sqlite_error.h"

namespace vesk::platform::sqlite {

// A deferred transaction on a Database: "BEGIN DEFERRED" at begin, rolled back when dropped
// before commit() has succeeded, so every early return leaves nothing of it behind. Begun while
// the connection is already in a transaction, it is a savepoint of that transaction instead:
// commit() releases it (its changes are kept only when the outer transaction commits), a drop
// before that undoes its changes alone.
class Transaction {
 public:
  static std::expected<Transaction, SqliteError> begin(Database& db);
  Transaction(Transaction&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), nested_(other.nested_) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT". A failing commit rolls the transaction back before returning the error.
  std::expected<void, SqliteError> commit();

 private:
  Transaction(Database& db, bool nested) : db_(&db), nested_(nested) {}
  void rollback();
  Database* db_;  // borrowed; null once committed or rolled back
  bool nested_;   // a savepoint inside a transaction that was open at begin
};

}  // namespace vesk::platform::sqlite
