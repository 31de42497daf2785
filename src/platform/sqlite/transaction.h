#pragma once

#include <expected>
#include <utility>

#include "platform/sqlite/database.h"
#include "platform/sqlite/sqlite_error.h"

namespace vesk::platform::sqlite {

// A deferred transaction on a Database: "BEGIN DEFERRED" at begin, rolled back when dropped
// before commit() has succeeded, so every early return leaves nothing of it behind.
class Transaction {
 public:
  static std::expected<Transaction, SqliteError> begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT". A failing commit rolls the transaction back before returning the error.
  std::expected<void, SqliteError> commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  void rollback();
  Database* db_;  // borrowed; null once committed or rolled back
};

}  // namespace vesk::platform::sqlite
