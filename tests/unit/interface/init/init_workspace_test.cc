/*
 * Runs init_workspace against real temporary directories and inspects what it leaves on disk: the
 * resources directory, the configuration, the log database and the watermarks. Two situations are
 * kept apart. With an existing database a second run changes nothing, whereas a newly created one
 * also clears the JSON watermarks. The failure tests put files and directories in the way and
 * check the message and what is undone.
 */
#include "interface/init/init_workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sqlite/database.h"
#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::interface::init {
namespace {

namespace fs = std::filesystem;
using test_support::dir_entries;
using test_support::read_file;
using test_support::TempDir;

// The names of the tables of the database at `path`, sorted.
std::vector<std::string> tables_of(const fs::path& path) {
  // Opening must not create the file, or a database that init_workspace failed to make would show
  // up here as an empty one.
  auto db = platform::sqlite::Database::open(path, {.create = false});
  // The message is returned as if it were a table name, so the caller's comparison fails and
  // prints the cause.
  if (!db) return {"cannot open: " + db.error().to_string()};
  auto statement = db->prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  std::vector<std::string> names;
  // The loop ends at the last row and equally on a failed step, because value_or turns the error
  // into false. A failed prepare gives an empty list.
  while (statement && statement->step().value_or(false)) {
    names.emplace_back(statement->column_text(0));
  }
  return names;
}

TEST(InitWorkspace, LaysOutTheWorkspaceAndChangesNothingWhenRunAgain) {
  TempDir dir;
  const fs::path base = dir.path() / "project";
  // Neither "deep" nor "state" exists yet, so parent directories have to be made as well.
  const fs::path state = dir.path() / "deep" / "state";
  ASSERT_TRUE(init_workspace(base, state));

  EXPECT_EQ(dir_entries(base), std::vector<std::string>{"resources"});
  EXPECT_EQ(dir_entries(base / "resources"), std::vector<std::string>{});
  // "logs" is made by the first stage output, not here.
  EXPECT_EQ(dir_entries(state), (std::vector<std::string>{"config.yaml", "logs.db", "watermarks"}));
  EXPECT_EQ(read_file(state / "config.yaml"), "backend:\n  type: local\n");
  // "backend:" and "  type: local" with their newlines take 9 and 14 bytes, 23 together.
  EXPECT_EQ(fs::file_size(state / "config.yaml"), 23u);
  EXPECT_EQ(tables_of(state / "logs.db"),
            (std::vector<std::string>{"evaluate_logs", "sync_evaluations", "sync_logs"}));

  // Again, over a config.yaml of the user's and watermarks of the existing database.
  dir.write("deep/state/config.yaml", "backend:\n  type: s3\n");
  dir.write("deep/state/watermarks/sync_logs.json", "{\"last_rowid\":7}");
  // Taken before the second run. The equal time at the end shows that the database file was not
  // written again, which a look at its tables could not tell.
  const auto database_time = fs::last_write_time(state / "logs.db");
  ASSERT_TRUE(init_workspace(base, state));
  EXPECT_EQ(read_file(state / "config.yaml"), "backend:\n  type: s3\n");
  EXPECT_EQ(dir_entries(state / "watermarks"), std::vector<std::string>{"sync_logs.json"});
  EXPECT_EQ(fs::last_write_time(state / "logs.db"), database_time);
}

// A last_rowid belongs to the database it was counted in. SQLite numbers the rows of a fresh table
// from 1, so an old value of 40 would point past the first rows of the new database. The match is
// narrow: exactly ".json", and directly in the watermarks directory.
TEST(InitWorkspace, NewDatabaseRemovesOnlyTheLowerCaseJsonFilesOfTheWatermarks) {
  TempDir dir;
  const fs::path state = dir.path() / "state";
  ASSERT_TRUE(init_workspace(dir.path(), state));
  dir.write("state/watermarks/evaluate_logs.json", "{\"last_rowid\":40}");
  dir.write("state/watermarks/notes.JSON", "kept");
  dir.write("state/watermarks/_last_export_time", "kept");
  dir.write("state/watermarks/archive/sync_logs.json", "kept: not looked into");
  // This is what makes the next run create a database. With the file in place the watermarks would
  // stay, as the test above shows.
  fs::remove(state / "logs.db");

  ASSERT_TRUE(init_workspace(dir.path(), state));
  EXPECT_EQ(dir_entries(state / "watermarks"),
            (std::vector<std::string>{"_last_export_time", "archive", "notes.JSON"}));
  EXPECT_EQ(dir_entries(state / "watermarks" / "archive"),
            std::vector<std::string>{"sync_logs.json"});
  EXPECT_EQ(tables_of(state / "logs.db").size(), 3u);
}

// Error numbers 20 and 21 are the Linux codes for "not a directory" and "is a directory". The
// obstacle stands at a different step in each row: base, state, database, a single watermark, or
// the directory of watermarks.
TEST(InitWorkspace, FailuresNameTheirCause) {
  struct Row {
    const char* name;
    const char* file;       // a file written first, relative to the temporary directory
    const char* directory;  // a directory made first
    const char* base;
    const char* state;
    const char* error;
  };
  const Row rows[] = {
      {"base_is_a_file", "base", "", "base", "state", "I/O error: Not a directory (os error 20)"},
      {"state_is_a_file", "state", "", "base", "state", "I/O error: Not a directory (os error 20)"},
      {"database_is_a_directory", "", "state/logs.db", "base", "state",
       "log error: sqlite error: unable to open database file: {state}/logs.db"},
      {"watermark_is_a_directory", "", "state/watermarks/sync_logs.json", "base", "state",
       "I/O error: Is a directory (os error 21)"},
      {"watermarks_is_a_file", "state/watermarks", "", "base", "state",
       "I/O error: Not a directory (os error 20)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own directory, so nothing made for one row can obstruct the next.
    TempDir dir;
    if (*row.file != '\0') dir.write(row.file, "x");
    if (*row.directory != '\0') fs::create_directories(dir.path() / row.directory);
    const fs::path state = dir.path() / row.state;
    auto done = init_workspace(dir.path() / row.base, state);
    ASSERT_FALSE(done);
    std::string expected = row.error;
    // The temporary path is known only at run time, so the table holds a placeholder. The 7 is the
    // length of "{state}".
    if (auto at = expected.find("{state}"); at != std::string::npos) {
      expected.replace(at, 7, state.string());
    }
    EXPECT_EQ(done.error().to_string(), expected);
  }
}

// A database left behind by the failed run would count as an existing one next time, and the
// watermarks would then never be cleared. Hence the new file has to go when the reset fails.
TEST(InitWorkspace, NewDatabaseIsTakenBackWhenAWatermarkCannotBeRemoved) {
  TempDir dir;
  const fs::path state = dir.path() / "state";
  // A directory under a watermark's name matches the ".json" pattern but cannot be removed as a
  // file, which makes the reset fail after the state directory is set up.
  fs::create_directories(state / "watermarks" / "sync_logs.json");
  auto failed = init_workspace(dir.path(), state);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "I/O error: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(state / "logs.db"));
  // Once the entry is gone, the next run creates the database and finishes the reset.
  fs::remove(state / "watermarks" / "sync_logs.json");
  // Written between the two runs, so its absence at the end proves that the second run did the
  // reset.
  dir.write("state/watermarks/evaluate_logs.json", "{\"last_rowid\":40}");
  ASSERT_TRUE(init_workspace(dir.path(), state));
  EXPECT_EQ(tables_of(state / "logs.db").size(), 3u);
  EXPECT_EQ(dir_entries(state / "watermarks"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk::interface::init
