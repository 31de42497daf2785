/*
 * Checks that a file is replaced as a whole or not at all, and that no temporary file stays behind
 * either way. replace_file is tested by the target's content, its permissions and the directory's
 * entries. TemporaryFile is tested directly: it holds its content under a hidden name and removes
 * it when destroyed, unless rename_to has moved it into place.
 */
#include "platform/os/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::platform::os {
namespace {

namespace fs = std::filesystem;
using test_support::dir_entries;
using test_support::read_file;
using test_support::TempDir;

// Sets the umask for a scope.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the old one, which the destructor puts back. The mask
  // belongs to the whole process, so other threads see the change too.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(ReplaceFile, ReplacesTheWholeFileAndLeavesNothingElse) {
  TempDir dir;
  const ScopedUmask umask(027);
  const fs::path file = dir.path() / "orders.json";
  // The first content is longer than the second, so a mere overwrite in place would leave its tail
  // behind.
  ASSERT_TRUE(replace_file(file, "first, longer content"));
  ASSERT_TRUE(replace_file(file, "second"));
  EXPECT_EQ(read_file(file), "second");
  // The usual 0666 less the umask 027 gives 0640: read and write for the owner, read for the
  // group.
  EXPECT_EQ(fs::status(file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"orders.json"});
}

TEST(ReplaceFile, FailsWithoutTouchingTheTargetOrLeavingATemporaryFile) {
  TempDir dir;
  // A file can't be renamed over a directory, so the first call fails although its parent exists;
  // the second fails for want of a parent.
  fs::create_directories(dir.path() / "taken" / "inside");
  auto over_directory = replace_file(dir.path() / "taken", "x");
  ASSERT_FALSE(over_directory);
  EXPECT_EQ(over_directory.error(), std::errc::is_a_directory);
  auto missing_dir = replace_file(dir.path() / "missing" / "f", "x");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"taken"});
}

TEST(ReplaceFile, RefusesAPathHoldingNulWithoutWritingAnything) {
  // Cut at the NUL, each path would name the directory or the file that stands there.
  TempDir dir;
  const fs::path file = dir.write("orders.json", "old");
  // The length is given because a plain literal would end at its leading NUL and make an empty
  // string.
  const std::string nul("\0x", 2);
  auto replaced = replace_file(file.native() + nul, "new");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), std::errc::invalid_argument);
  auto created = TemporaryFile::create(dir.path().native() + nul, "new", false);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), std::errc::invalid_argument);
  {
    auto temporary = TemporaryFile::create(dir.path(), "new", false);
    ASSERT_TRUE(temporary);
    // The file exists by now, so this refusal concerns the new name alone. The scope then ends and
    // removes it before the directory is listed.
    auto renamed = temporary->rename_to(file.native() + nul);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), std::errc::invalid_argument);
  }
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"orders.json"});
}

TEST(TemporaryFile, NamesAreHiddenDistinctAndNeverRecordNames) {
  // The set drops duplicates, so 100 names at the end means that no two were alike.
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) {
    const std::string name = temporary_file_name();
    EXPECT_EQ(name.front(), '.');
    EXPECT_TRUE(name.ends_with(".tmp")) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 100u);
}

TEST(TemporaryFile, IsRemovedUnlessRenamedIntoPlace) {
  TempDir dir;
  {
    auto dropped = TemporaryFile::create(dir.path(), "dropped", false);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(read_file(dropped->path()), "dropped");
  }
  EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{});
  auto kept = TemporaryFile::create(dir.path(), "kept", true);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->rename_to(dir.path() / "final"));
  // The object is still alive here, yet its temporary name is gone: the rename moved the file and
  // did not copy it.
  EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"final"});
  EXPECT_EQ(read_file(dir.path() / "final"), "kept");
}

}  // namespace
}  // namespace vesk::platform::os
