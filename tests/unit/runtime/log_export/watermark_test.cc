/*
 * Checks the JSON file, one per table, that keeps the last row id between exports. write_watermark
 * creates or replaces it, and read_watermark returns its number, or 0 when there is no file. A
 * file that exists but cannot be read or parsed is an error and not a fresh start.
 */
#include "runtime/log_export/watermark.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::log_export {
namespace {

using test_support::dir_entries;
using test_support::TempDir;

const ExportTable sync_logs(ExportTable::Id::sync_logs);

TEST(Watermark, ReadsTheLastRowIdOrZeroWithoutAFile) {
  struct Row {
    const char* name;
    const char* content;  // nullptr: no file
    const char* outcome;  // the row id, or the error
  };
  // The largest value is the signed 64-bit maximum; passing through a double would round it up to
  // 2^63. Columns in the messages count from 1: 11 is the closing brace, 17 the opening quote of
  // the second key.
  const Row rows[] = {
      {"missing", nullptr, "0"},
      {"written", "{\"last_rowid\":42}", "42"},
      {"other_members_ignored", "{\"version\":2,\"last_rowid\":7}", "7"},
      {"largest", "{\"last_rowid\":9223372036854775807}", "9223372036854775807"},
      {"missing_field", "{\"rowid\":1}",
       "JSON error: missing field `last_rowid` at line 1 column 11"},
      {"given_twice", "{\"last_rowid\":1,\"last_rowid\":2}",
       "JSON error: duplicate field `last_rowid` at line 1 column 17"},
      {"empty_file", "",
       "JSON error: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal at line 1 column 1"},
      {"not_an_integer", "{\"last_rowid\":\"5\"}",
       "JSON error: invalid type: string \"5\", expected i64 at line 1 column 15"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    if (row.content != nullptr) dir.write("sync_logs.json", row.content);
    auto rowid = read_watermark(dir.path(), sync_logs);
    EXPECT_EQ(rowid ? std::to_string(*rowid) : rowid.error().to_string(), row.outcome);
  }
}

TEST(Watermark, UnreadableFileIsAnIoError) {
  TempDir dir;
  // A directory in the file's place makes the read fail whatever permissions the user running the
  // test has.
  std::filesystem::create_directory(dir.path() / "sync_logs.json");
  auto rowid = read_watermark(dir.path(), sync_logs);
  ASSERT_FALSE(rowid);
  EXPECT_EQ(rowid.error().to_string(), "I/O error: Is a directory (os error 21)");
}

TEST(Watermark, WriteCreatesTheDirectoryAndReplacesTheFileWhole) {
  TempDir dir;
  const auto watermarks = dir.path() / "state" / "watermarks";
  ASSERT_TRUE(write_watermark(watermarks, sync_logs, 12));
  // The second id is smaller and its text shorter. Going back is accepted, and overwriting in
  // place without truncation would leave an extra brace at the end.
  ASSERT_TRUE(write_watermark(watermarks, sync_logs, 3));
  EXPECT_EQ(test_support::read_file(watermarks / "sync_logs.json"), "{\"last_rowid\":3}");
  // Written under a temporary name and renamed: nothing else is left in the directory.
  EXPECT_EQ(dir_entries(watermarks), std::vector<std::string>{"sync_logs.json"});
}

}  // namespace
}  // namespace vesk::runtime::log_export
