#include "platform/sqlite/transaction.h"

namespace vesk::platform::sqlite {

std::expected<Transaction, SqliteError> Transaction::begin(Database& db) {
  auto begun = db.execute_batch("BEGIN DEFERRED");
  if (!begun) return std::unexpected(std::move(begun.error()));
  return Transaction(db);
}

Transaction::~Transaction() { rollback(); }

std::expected<void, SqliteError> Transaction::commit() {
  if (db_ == nullptr) return {};
  auto committed = db_->execute_batch("COMMIT");
  if (!committed) {
    // A commit that failed (a busy lock, a full disk) may leave the transaction open.
    rollback();
    return committed;
  }
  db_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (db_ == nullptr) return;
  // The library may have rolled back already (after some errors it does so by itself).
  if (db_->in_transaction()) (void)db_->execute_batch("ROLLBACK");
  db_ = nullptr;
}

}  // namespace vesk::platform::sqlite
