/*
 * Checks the temporary files made for a table's export: their place, name, permissions and
 * removal. Each test points TMPDIR at a path of its own, so a listing shows just what JsonlFile
 * left there.
 */
#include "runtime/log_export/jsonl_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::log_export {
namespace {

namespace fs = std::filesystem;

TEST(JsonlFile, PrivateFileOfItsOwnRemovedWhenDropped) {
  test_support::TempDir tmp;
  test_support::net::ScopedEnv env;
  env.set("TMPDIR", tmp.path().string());
  const ExportTable table(ExportTable::Id::sync_logs);
  fs::path first_path;
  {
    auto first = JsonlFile::create(table);
    auto second = JsonlFile::create(table);
    ASSERT_TRUE(first && second);
    first_path = first->path();
    EXPECT_EQ(first_path.parent_path(), tmp.path());
    EXPECT_TRUE(first_path.filename().string().starts_with("vesk-export-sync_logs-"));
    EXPECT_EQ(first_path.extension(), ".jsonl");
    EXPECT_NE(first_path, second->path());
    struct stat info {};
    // lstat does not follow links, so a symbolic link would fail the regular-file check. The mask
    // 07777 also covers the setuid, setgid and sticky bits, which must be clear.
    ASSERT_EQ(::lstat(first_path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
  // Both objects went out of scope with the block; the path was copied out beforehand to be
  // checked here.
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(JsonlFile, MissingTemporaryDirectoryIsAnIoError) {
  test_support::TempDir tmp;
  test_support::net::ScopedEnv env;
  env.set("TMPDIR", (tmp.path() / "absent").string());
  auto file = JsonlFile::create(ExportTable(ExportTable::Id::sync_logs));
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().to_string().starts_with("I/O error: ")) << file.error().to_string();
}

}  // namespace
}  // namespace vesk::runtime::log_export
