/*
 * Runs the SQLite wrapper against real database files, each test in its own temporary directory. A
 * Database opens a path, runs batches, prepares statements and keeps some statements for reuse; a
 * Transaction works on that same connection and rolls back when it is dropped without a commit.
 * Failures are checked by SQLite's numeric codes and by exact message text, so a change in wording
 * breaks these tests. Row counts taken after each scope show which writes lasted.
 */
#include "platform/sqlite/database.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sqlite/statement.h"
#include "platform/sqlite/transaction.h"
#include "support/temp_dir.h"

namespace vesk::platform::sqlite {
namespace {

using namespace std::chrono_literals;

// Turns a failed open into an exception, which fails the test at once. The busy timeout of 0 makes
// a lock conflict return immediately instead of being retried, which FailedCommitRollsBack relies
// on to finish quickly.
Database open_db(const std::filesystem::path& path) {
  auto db = Database::open(path, OpenOptions{.busy_timeout = 0ms});
  if (!db) throw std::runtime_error(db.error().to_string());
  return std::move(*db);
}

// Gives -1 when the query cannot be prepared or stepped, a value no real count has, so a broken
// query cannot pass for an empty table.
std::int64_t count_rows(Database& db) {
  auto select = db.prepare("SELECT count(*) FROM t");
  if (!select || !select->step().value_or(false)) return -1;
  return select->column_int64(0);
}

TEST(SqliteDatabase, OpenFailsWithoutParentDirectoryAndNamesTheFile) {
  test_support::TempDir dir;
  const auto path = dir.path() / "missing" / "logs.db";
  auto db = Database::open(path, OpenOptions{});
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().code, 14);  // SQLITE_CANTOPEN
  EXPECT_EQ(db.error().to_string(), "unable to open database file: " + path.string());
  // A failed open must not create the missing directory as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(SqliteDatabase, OpenRefusesAPathHoldingNul) {
  // Cut at the NUL, the path would name a database that exists.
  test_support::TempDir dir;
  const auto path = dir.path() / "logs.db";
  open_db(path);
  // The length 5 covers the NUL and the four characters of .bak; without it the string would end
  // at the NUL and come out empty, and the path would hold no NUL at all.
  auto db = Database::open(path.native() + std::string("\0.bak", 5), OpenOptions{});
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().code, 14);  // SQLITE_CANTOPEN
  EXPECT_EQ(db.error().to_string(), "unable to open database file: path contains a NUL character");
}

TEST(SqliteDatabase, ReportsExtendedCodesAndMessages) {
  test_support::TempDir dir;
  Database db = open_db(dir.path() / "a.db");
  ASSERT_TRUE(
      db.execute_batch("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER); "
                       "INSERT INTO t VALUES ('a', 1);"));
  auto insert = db.prepare("INSERT INTO t (k, v) VALUES (?1, ?2)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind_text(1, "a"));
  ASSERT_TRUE(insert->bind_int64(2, 2));
  auto done = insert->run();
  ASSERT_FALSE(done);
  // The extended code carries the primary one in its low byte: 1555 is 6 * 256 + 19, and 19 is
  // SQLITE_CONSTRAINT. A connection reporting only primary codes would give 19 here.
  EXPECT_EQ(done.error().code, 1555);  // SQLITE_CONSTRAINT_PRIMARYKEY
  EXPECT_EQ(done.error().to_string(), "UNIQUE constraint failed: t.k");

  auto bad = db.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "near \"SELEC\": syntax error");
  // SQLite itself compiles just the first statement and leaves the rest as a tail, so this refusal
  // has to come from the wrapper.
  auto two = db.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().to_string(), "more than one statement in the SQL text");
}

TEST(SqliteDatabase, StatementReadsEveryValueTypeAndIsReusable) {
  test_support::TempDir dir;
  Database db = open_db(dir.path() / "a.db");
  auto select = db.prepare("SELECT ?1, 2.5, 'text', x'00ff', NULL");
  ASSERT_TRUE(select);
  for (std::int64_t value : {7, 8}) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the second
    // pass, with value 8, can bind only because this guard resets the statement when the first
    // pass ends.
    ResetOnExit reset(*select);
    ASSERT_TRUE(select->bind_int64(1, value));
    // Comparing with true checks two things at once: the step did not fail, and it produced a row.
    // The false further down means the single row is used up, not that an error occurred.
    ASSERT_EQ(select->step(), true);
    EXPECT_EQ(select->column_type(0), ValueType::integer);
    EXPECT_EQ(select->column_int64(0), value);
    EXPECT_EQ(select->column_type(1), ValueType::real);
    EXPECT_EQ(select->column_double(1), 2.5);
    EXPECT_EQ(select->column_text(2), "text");
    EXPECT_EQ(select->column_type(3), ValueType::blob);
    // The explicit length 2 keeps the leading zero byte, which would otherwise end the literal.
    EXPECT_EQ(select->column_blob(3), std::string("\0\xff", 2));
    EXPECT_EQ(select->column_type(4), ValueType::null);
    EXPECT_EQ(select->step(), false);
  }
}

TEST(SqliteDatabase, KeptStatementsRunAgainAfterSuccessAndFailure) {
  test_support::TempDir dir;
  Database db = open_db(dir.path() / "a.db");
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (k TEXT PRIMARY KEY)"));
  // Outside a transaction the kept COMMIT fails, and the same statement works once one is open.
  auto early = db.execute_kept("COMMIT");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().to_string(), "cannot commit - no transaction is active");
  // The second key repeats the same four kept texts, so each must be runnable again after it has
  // succeeded.
  for (const char* key : {"a", "b"}) {
    ASSERT_TRUE(db.execute_kept("BEGIN IMMEDIATE"));
    ASSERT_TRUE(db.execute_kept("SAVEPOINT write"));
    auto insert = db.prepare("INSERT INTO t VALUES (?1)");
    ASSERT_TRUE(insert && insert->bind_text(1, key) && insert->run());
    ASSERT_TRUE(db.execute_kept("RELEASE write"));
    ASSERT_TRUE(db.execute_kept("COMMIT"));
    EXPECT_FALSE(db.in_transaction());
  }
  EXPECT_EQ(count_rows(db), 2);
  EXPECT_FALSE(db.execute_kept("SELEC 1"));
}

TEST(SqliteTransaction, CommitKeepsRowsAndDroppingRollsBack) {
  test_support::TempDir dir;
  Database db = open_db(dir.path() / "a.db");
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (v INTEGER)"));
  {
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(db.in_transaction());
    ASSERT_TRUE(transaction->commit());
  }
  EXPECT_FALSE(db.in_transaction());
  {
    // No commit follows, so leaving this block is what undoes the insert of 2. The check after it
    // needs the block to have ended.
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (2)"));
  }
  EXPECT_FALSE(db.in_transaction());
  // Only the committed row 1 is left.
  EXPECT_EQ(count_rows(db), 1);
}

// Inside an open transaction each call's transaction is a savepoint: a dropped one takes back
// its own rows only, a committed one keeps them until the outer transaction decides.
TEST(SqliteTransaction, InsideAnOpenTransactionEachIsASavepoint) {
  test_support::TempDir dir;
  Database db = open_db(dir.path() / "a.db");
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (v INTEGER)"));
  ASSERT_TRUE(db.execute_batch("BEGIN IMMEDIATE"));
  {
    auto kept = Transaction::begin(db);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(kept->commit());
  }
  {
    auto dropped = Transaction::begin(db);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (2)"));
  }
  EXPECT_TRUE(db.in_transaction());  // the outer transaction is still open
  EXPECT_EQ(count_rows(db), 1);
  ASSERT_TRUE(db.execute_batch("ROLLBACK"));
  EXPECT_EQ(count_rows(db), 0);  // a released savepoint goes with its outer transaction

  // The same steps with the outer transaction committed instead: row 3 lasts, and the count is 1
  // because rows 1 and 2 were both undone above.
  ASSERT_TRUE(db.execute_batch("BEGIN IMMEDIATE"));
  {
    auto kept = Transaction::begin(db);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (3)"));
    ASSERT_TRUE(kept->commit());
  }
  ASSERT_TRUE(db.execute_batch("COMMIT"));
  EXPECT_EQ(count_rows(db), 1);
}

TEST(SqliteTransaction, FailedCommitRollsBack) {
  test_support::TempDir dir;
  const auto path = dir.path() / "a.db";
  // Locks are held between connections, so the conflict needs two of them on the same file.
  Database writer = open_db(path);
  Database reader = open_db(path);
  ASSERT_TRUE(writer.execute_batch("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (0)"));
  // A reader in the middle of a read holds a shared lock, so the writer cannot commit.
  auto select = reader.prepare("SELECT v FROM t");
  ASSERT_TRUE(select);
  // Stopping on the first row, without stepping to the end, keeps the read open and its lock held.
  ASSERT_EQ(select->step(), true);

  auto transaction = Transaction::begin(writer);
  ASSERT_TRUE(transaction);
  // The insert succeeds beside the reader; it is the commit that needs readers to be gone.
  ASSERT_TRUE(writer.execute_batch("INSERT INTO t VALUES (1)"));
  auto committed = transaction->commit();
  ASSERT_FALSE(committed);
  // The mask drops the extended part, so any variant of SQLITE_BUSY matches.
  EXPECT_EQ(committed.error().code & 0xff, 5);  // SQLITE_BUSY
  // The transaction object is still in scope here, so the failed commit itself must have rolled
  // back, not the destructor.
  EXPECT_FALSE(writer.in_transaction());
  // Resetting ends the open read and releases its lock, so the count below starts a read of its
  // own and finds only the row 0.
  select->reset();
  EXPECT_EQ(count_rows(reader), 1);
}

}  // namespace
}  // namespace vesk::platform::sqlite
