#include "platform/sqlite/transaction.h"

namespace vesk::platform::sqlite {

std::expected<Transaction, SqliteError> Transaction::begin(Database& db) {
  // Inside an open transaction (a writer that commits several calls together) the call's rows
  // become a savepoint: still all or nothing, kept only when the outer transaction commits.
  const bool nested = db.in_transaction();
  auto begun = db.execute_kept(nested ? "SAVEPOINT nested" : "BEGIN DEFERRED");
  if (!begun) return std::unexpected(std::move(begun.error()));
  return Transaction(db, nested);
}

Transaction::~Transaction() { rollback(); }

std::expected<void, SqliteError> Transaction::commit() {
  if (db_ == nullptr) return {};
  auto committed = db_->execute_kept(nested_ ? "RELEASE nested" : "COMMIT");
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
  // The library may have rolled back already (after some errors it does so by itself, the
  // outer transaction included).
  if (db_->in_transaction()) {
    (void)db_->execute_batch(nested_ ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
  }
  db_ = nullptr;
}

}  // namespace vesk::platform::sqlite
