/*
 * Checks the life of a file written beside its target and renamed over it. A PendingFile is
 * created for a path, takes one or more writes, and changes the target only at commit; dropped
 * without a commit, it removes its temporary file. write_file_atomically is tested for the same
 * promises in a single call.
 */
#include "platform/os/pending_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vesk::platform::os {
namespace {

namespace fs = std::filesystem;
using Durability = PendingFile::Durability;

// A file that can't be opened reads as an empty string here, not as an error.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A directory is listed in no set order, so the names are sorted before they are compared.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PendingFile, LeavesTheOldFileUntilCommitted) {
  test_support::TempDir dir;
  const fs::path path = dir.write("graph.json", "old");
  auto file = PendingFile::create(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new "));
  ASSERT_TRUE(file->write("text"));
  const std::string temp = file->temp_path().filename();
  // The temporary name is the target's own with a leading dot and a suffix.
  EXPECT_TRUE(temp.starts_with(".graph.json.tmp-")) << temp;
  EXPECT_EQ(read(path), "old");
  ASSERT_TRUE(file->commit(Durability::flush_to_disk));
  EXPECT_EQ(read(path), "new text");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"graph.json"});
}

TEST(PendingFile, RemovesItsTemporaryFileWhenDropped) {
  test_support::TempDir dir;
  {
    auto file = PendingFile::create(dir.path() / "a.yaml");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("half"));
    // The one entry is the temporary file, as nothing has been committed.
    EXPECT_EQ(names_in(dir.path()).size(), 1u);
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(PendingFile, FailedRenameKeepsTheTargetAndCleansUp) {
  test_support::TempDir dir;
  // The target is a directory, so the write itself can succeed and the failure comes at the
  // rename.
  fs::create_directories(dir.path() / "b.yaml" / "inside");
  auto written = write_file_atomically(dir.path() / "b.yaml", "x", Durability::rename_only);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::is_a_directory);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"b.yaml"});
  EXPECT_FALSE(write_file_atomically(dir.path() / "missing" / "c", "x", Durability::rename_only));
}

TEST(PendingFile, TakesTheDefaultPermissions) {
  test_support::TempDir dir;
  const mode_t old_mask = ::umask(022);
  // With the mask 022 the usual 0666 becomes 0644. The old mask is restored before the first
  // assertion, because a failed ASSERT returns at once and would leave 022 set for later tests.
  const auto written = write_file_atomically(dir.path() / "f", "x", Durability::rename_only);
  ::umask(old_mask);
  ASSERT_TRUE(written);
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "f").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace vesk::platform::os
