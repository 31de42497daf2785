#include "runtime/storage/lock/local_sync_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "runtime/storage/lock/lock_info.h"
#include "support/dir_entries.h"
#include "support/frozen_clock.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::lock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::time::SysTime;
using test_support::dir_entries;
using test_support::FrozenClock;
using test_support::read_file;
using test_support::TempDir;

constexpr std::int64_t t0 = 1'700'000'000;

using Entries = std::vector<std::string>;

// A lock directory two levels below a fresh state directory, with a clock the test moves.
class LocalSyncLockTest : public ::testing::Test {
 protected:
  LocalSyncLockTest() : clock_(SysTime(std::chrono::seconds(t0))), lock_(locks_dir(), clock_) {}

  fs::path locks_dir() const { return state_.path() / "state" / "locks"; }
  fs::path lock_file() const { return locks_dir() / "orders.lock"; }
  void at(std::int64_t secs) { clock_.set(SysTime(std::chrono::seconds(secs))); }
  // The holder's id in the lock file, or "" when it holds no record.
  std::string holder() const {
    auto info = parse_lock_info(read_file(lock_file()));
    return info ? info->execution_id : "";
  }

  TempDir state_;
  FrozenClock clock_;
  LocalSyncLock lock_;
};

TEST_F(LocalSyncLockTest, TakesAFreeLockAndRefusesEveryoneUntilReleased) {
  EXPECT_EQ(lock_.acquire("orders", 60s, "e1").value(), true);
  EXPECT_EQ(read_file(lock_file()),
            "{\n"
            "  \"execution_id\": \"e1\",\n"
            "  \"acquired_at_epoch_secs\": 1700000000,\n"
            "  \"ttl_secs\": 60\n"
            "}");
  for (const char* id : {"e1", "e2"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(lock_.acquire("orders", 60s, id).value(), false);
  }
  EXPECT_EQ(lock_.acquire("customers", 60s, "e2").value(), true);
  EXPECT_EQ(dir_entries(locks_dir()), (Entries{"customers.lock", "orders.lock"}));

  ASSERT_TRUE(lock_.release("orders", "e1"));
  EXPECT_EQ(dir_entries(locks_dir()), (Entries{"customers.lock"}));
  EXPECT_EQ(lock_.acquire("orders", 60s, "e3").value(), true);
  EXPECT_EQ(holder(), "e3");
}

TEST_F(LocalSyncLockTest, TakesOverOnlyOnceTheTimeToLiveHasPassed) {
  ASSERT_TRUE(lock_.acquire("orders", 60s, "e1").value());
  at(t0 + 60);
  EXPECT_EQ(lock_.acquire("orders", 60s, "e2").value(), false);
  at(t0 + 61);
  EXPECT_EQ(lock_.acquire("orders", 30s, "e2").value(), true);
  EXPECT_EQ(parse_lock_info(read_file(lock_file())).value(), (LockInfo{"e2", t0 + 61, 30}));
  EXPECT_EQ(dir_entries(locks_dir()), (Entries{"orders.lock"}));
}

TEST_F(LocalSyncLockTest, ExpiryArithmeticSaturatesSoTheLargestTtlNeverExpires) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(lock_.acquire("orders", LockTtl(max), "e1").value());
  EXPECT_EQ(parse_lock_info(read_file(lock_file())).value().ttl_secs, max);
  at(std::int64_t{9'000'000'000});  // year 2255
  EXPECT_EQ(lock_.acquire("orders", 60s, "e2").value(), false);
  EXPECT_EQ(holder(), "e1");
}

TEST_F(LocalSyncLockTest, ReplacesAFileThatHoldsNoLockRecord) {
  struct Row {
    const char* name;
    const char* content;
  };
  const Row rows[] = {
      {"empty", ""},
      {"text", "locked by bob"},
      {"missing_key", R"({"execution_id":"old","acquired_at_epoch_secs":1})"},
      {"null", "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directories(locks_dir());
    state_.write("state/locks/orders.lock", row.content);
    EXPECT_EQ(lock_.acquire("orders", 60s, "new").value(), true);
    EXPECT_EQ(holder(), "new");
    EXPECT_EQ(dir_entries(locks_dir()), (Entries{"orders.lock"}));
    ASSERT_TRUE(lock_.release("orders", "new"));
  }
}

TEST_F(LocalSyncLockTest, CountsWhatCannotBeReadAsTextAsHeld) {
  struct Row {
    const char* name;
    bool directory;
    const char* content;
  };
  const Row rows[] = {
      {"directory", true, ""},
      {"not_utf8", false, "{\"execution_id\":\"\xff\xfe\"}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(locks_dir());
    if (row.directory) {
      fs::create_directories(lock_file());
    } else {
      state_.write("state/locks/orders.lock", row.content);
    }
    at(t0 + 1'000'000);
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(lock_.acquire("orders", 60s, "e1").value(), false);
    }
    EXPECT_EQ(dir_entries(locks_dir()), (Entries{"orders.lock"}));
    if (!row.directory) {
      EXPECT_EQ(read_file(lock_file()), row.content);
    }
  }
}

// A holder whose lock expired and was taken over must not delete the new holder's lock.
TEST_F(LocalSyncLockTest, ReleaseRemovesTheLockOnlyForItsHolder) {
  ASSERT_TRUE(lock_.acquire("orders", 60s, "first").value());
  at(t0 + 61);
  ASSERT_TRUE(lock_.acquire("orders", 60s, "second").value());

  ASSERT_TRUE(lock_.release("orders", "first"));
  EXPECT_EQ(holder(), "second");
  EXPECT_EQ(lock_.acquire("orders", 60s, "third").value(), false);

  ASSERT_TRUE(lock_.release("orders", "second"));
  EXPECT_EQ(dir_entries(locks_dir()), Entries{});
  // Releasing again, or a lock never taken, is success.
  ASSERT_TRUE(lock_.release("orders", "second"));
  ASSERT_TRUE(lock_.release("customers", "x"));
}

TEST_F(LocalSyncLockTest, ReleaseLeavesFilesThatHoldNoRecordOfTheReleaser) {
  const char* contents[] = {"not a lock", "{\"execution_id\":\"\xff\"}"};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    state_.write("state/locks/orders.lock", content);
    ASSERT_TRUE(lock_.release("orders", "e1"));
    EXPECT_EQ(read_file(lock_file()), content);
    EXPECT_EQ(dir_entries(locks_dir()), (Entries{"orders.lock"}));
  }
}

TEST_F(LocalSyncLockTest, ReleaseCreatesNoDirectory) {
  ASSERT_TRUE(lock_.release("orders", "e1"));
  EXPECT_FALSE(fs::exists(state_.path() / "state"));
}

TEST_F(LocalSyncLockTest, Errors) {
  struct Row {
    const char* name;
    const char* lock_name;
    bool release;
    const char* error;
  };
  const Row rows[] = {
      {"acquire_parent", "..", false, "invalid filename: .."},
      {"acquire_path", "a/b", false, "invalid filename: a/b"},
      {"release_empty", "", true, "invalid filename: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    if (row.release) {
      auto released = lock_.release(row.lock_name, "e1");
      if (!released) error = released.error().to_string();
    } else {
      auto acquired = lock_.acquire(row.lock_name, 60s, "e1");
      if (!acquired) error = acquired.error().to_string();
    }
    EXPECT_EQ(error, row.error);
  }
  // The directory is created before the name is looked at.
  EXPECT_EQ(dir_entries(locks_dir()), Entries{});
  EXPECT_TRUE(fs::is_directory(locks_dir()));

  // A lock directory that cannot be created, and a lock "file" that cannot be read on release.
  const LocalSyncLock under_file(state_.write("plain", "x") / "locks", clock_);
  auto acquired = under_file.acquire("orders", 60s, "e1");
  ASSERT_FALSE(acquired);
  EXPECT_EQ(acquired.error().to_string(), "I/O error: Not a directory (os error 20)");
  fs::create_directories(lock_file());
  auto released = lock_.release("orders", "e1");
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().to_string(), "I/O error: Is a directory (os error 21)");
}

}  // namespace
}  // namespace vesk::runtime::storage::lock
