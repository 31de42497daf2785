/*
 * Runs write_stage_logs in a temporary directory and inspects what it leaves on disk. A call turns
 * a log root, a name, a start timestamp, a day and a stage into two file paths under
 * name/year/month/day, then writes stdout before stderr. A failure at the first file therefore
 * ends the call without the second.
 */
#include "runtime/log/file/write_stage_logs.h"

#include <gtest/gtest.h>

#include <string>

#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::log::file {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

TEST(WriteStageLogs, WritesBothStreamsIntoTheDayOfTheStart) {
  test_support::TempDir dir;
  const fs::path logs = dir.path() / "logs";
  // The explicit length 5 keeps the NUL and the x behind it; a bare literal would end at "err".
  auto paths = write_stage_logs(logs, "orders", "2024-03-05T10:15:30.123+00:00", "2024-03-05",
                                "run", "out\n", std::string("err\0x", 5));
  ASSERT_TRUE(paths);
  const fs::path day = logs / "orders" / "2024" / "03" / "05";
  // Colons become dashes in the time and in the offset, while the dot and the plus stay.
  EXPECT_EQ(paths->stdout_path, day / "2024-03-05T10-15-30.123+00-00_run.stdout");
  EXPECT_EQ(paths->stderr_path, day / "2024-03-05T10-15-30.123+00-00_run.stderr");
  EXPECT_EQ(read_file(paths->stdout_path), "out\n");
  EXPECT_EQ(read_file(paths->stderr_path), std::string("err\0x", 5));
}

TEST(WriteStageLogs, EmptyOutputStillGivesTwoFilesAndRewritesReplace) {
  test_support::TempDir dir;
  const fs::path logs = dir.path() / "logs";
  ASSERT_TRUE(write_stage_logs(logs, "a", "2024-12-31T23:59:59Z", "2024-12-31", "pre",
                               "a long first output", "first"));
  auto paths = write_stage_logs(logs, "a", "2024-12-31T23:59:59Z", "2024-12-31", "pre", "", "");
  ASSERT_TRUE(paths);
  EXPECT_TRUE(fs::is_regular_file(paths->stdout_path));
  // Both calls share a start and a stage, hence the paths, so size 0 means the longer first text
  // was truncated.
  EXPECT_EQ(fs::file_size(paths->stdout_path), 0u);
  EXPECT_EQ(fs::file_size(paths->stderr_path), 0u);
}

TEST(WriteStageLogs, StopsAtTheStdoutFileWhenItCannotBeWritten) {
  test_support::TempDir dir;
  const fs::path logs = dir.path() / "logs";
  const fs::path day = logs / "a" / "2024" / "03" / "05";
  // A directory where the stdout file belongs.
  fs::create_directories(day / "2024-03-05T10-00-00Z_run.stdout");
  auto paths = write_stage_logs(logs, "a", "2024-03-05T10:00:00Z", "2024-03-05", "run", "o", "e");
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error(), std::errc::is_a_directory);
  EXPECT_FALSE(fs::exists(day / "2024-03-05T10-00-00Z_run.stderr"));
}

}  // namespace
}  // namespace vesk::runtime::log::file
