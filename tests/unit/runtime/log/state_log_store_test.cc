/*
 * Exercises the opening of the log store in a state directory, and above all what happens to the
 * export watermarks there. A watermark is a row id of one particular database, so creating logs.db
 * must clear the ones left behind, while opening an existing logs.db must leave them alone. Each
 * test builds a directory, opens the store and compares the entries left on disk.
 */
#include "runtime/log/state_log_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::log {
namespace {

namespace fs = std::filesystem;
using test_support::dir_entries;
using test_support::TempDir;

// A watermark directory as an earlier database left it, with entries that are no watermarks.
void write_watermarks(const TempDir& state) {
  state.write("watermarks/evaluate_logs.json", "{\"last_rowid\":40}");
  state.write("watermarks/sync_logs.json", "{\"last_rowid\":12}");
  state.write("watermarks/_last_export_time", "1700000000.5");
  state.write("watermarks/notes.JSON", "kept: upper case");
  state.write("watermarks/.json", "kept: no stem");
  state.write("watermarks/nested/sync_logs.json", "kept: not directly in the directory");
}

TEST(OpenStateLogStore, CreatingTheDatabaseRemovesTheWatermarksOfTheOldOne) {
  TempDir state;
  write_watermarks(state);
  auto store = open_state_log_store(state.path());
  ASSERT_TRUE(store) << store.error().to_string();
  EXPECT_TRUE(fs::exists(state.path() / "logs.db"));
  EXPECT_EQ(store->logs_dir(), state.path() / "logs");
  // Only evaluate_logs.json and sync_logs.json are gone: removal takes a lower-case .json
  // extension after a non-empty stem, directly in the directory.
  EXPECT_EQ(dir_entries(state.path() / "watermarks"),
            (std::vector<std::string>{".json", "_last_export_time", "nested", "notes.JSON"}));
  EXPECT_TRUE(fs::exists(state.path() / "watermarks" / "nested" / "sync_logs.json"));
}

TEST(OpenStateLogStore, AnExistingDatabaseKeepsItsWatermarks) {
  TempDir state;
  ASSERT_TRUE(open_state_log_store(state.path()));
  // Written after the first opening, which would have removed them, so that the second opening
  // meets both a database and watermarks.
  write_watermarks(state);
  ASSERT_TRUE(open_state_log_store(state.path()));
  EXPECT_EQ(dir_entries(state.path() / "watermarks"),
            (std::vector<std::string>{".json", "_last_export_time", "evaluate_logs.json", "nested",
                                      "notes.JSON", "sync_logs.json"}));
}

// A reset that fails takes back the database it created, so that the next opening creates it
// again and retries, rather than finding it and keeping watermarks of the old row ids for good.
TEST(OpenStateLogStore, FailedResetRemovesTheNewDatabaseAndTheNextOpeningRetries) {
  struct Row {
    const char* name;
    const char* blocker;  // made a directory under the state directory, or a file when `as_file`
    bool as_file;
    const char* error;
  };
  const Row rows[] = {
      {"directory_named_like_a_watermark", "watermarks/sync_logs.json", false,
       "I/O error: Is a directory (os error 21)"},
      {"watermarks_not_a_directory", "watermarks", true,
       "I/O error: Not a directory (os error 20)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir state;
    const fs::path blocker = state.path() / row.blocker;
    if (row.as_file) {
      state.write(row.blocker, "");
    } else {
      // A removable watermark beside the blocker, so that the reset has real work as well as the
      // entry it fails on.
      state.write("watermarks/evaluate_logs.json", "{\"last_rowid\":40}");
      fs::create_directories(blocker);
    }
    auto failed = open_state_log_store(state.path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), row.error);
    // Neither logs.db nor the logs directory may remain: a leftover database would make the next
    // opening skip the reset.
    EXPECT_EQ(dir_entries(state.path()), (std::vector<std::string>{"watermarks"}));

    // In the second row the blocker is the watermarks path itself, so the write below has to
    // create the directory anew.
    fs::remove_all(blocker);
    state.write("watermarks/evaluate_logs.json", "{\"last_rowid\":40}");
    auto store = open_state_log_store(state.path());
    ASSERT_TRUE(store) << store.error().to_string();
    // An empty directory proves that this opening created the database again, since one that was
    // merely found would have kept evaluate_logs.json.
    EXPECT_EQ(dir_entries(state.path() / "watermarks"), std::vector<std::string>{});
  }
}

TEST(OpenStateLogStore, MissingStateDirectoryIsTheDatabaseError) {
  TempDir dir;
  auto store = open_state_log_store(dir.path() / "absent");
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().to_string().starts_with("sqlite error: unable to open database file"))
      << store.error().to_string();
}

}  // namespace
}  // namespace vesk::runtime::log
