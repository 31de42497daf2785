/*
 * Checks LocalCache against a real temporary directory: one JSON file per asset, named after it,
 * written from an AssetEvalResult and read back. The first two tests cover the text on disk, a
 * missing file, bad names and bad contents; the last one watches the inode to tell a file left
 * alone from one replaced. Errors come back as values, so the tests compare their full messages.
 */
#include "runtime/storage/local/local_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::local {
namespace {

namespace fs = std::filesystem;
using evaluate::AssetEvalResult;
using evaluate::ConditionResult;
using evaluate::ConditionStatus;
using test_support::dir_entries;
using test_support::read_file;
using test_support::TempDir;

TEST(LocalCache, WritesResultsUnderTheirAssetNameAndReadsThemBack) {
  TempDir state;
  const LocalCache cache(state.path() / "cache" / "evaluate");
  // The cache directory does not exist yet: a result never written reads as nullopt, not as an
  // error, and the first write creates the directories.
  EXPECT_EQ(cache.read("orders").value(), std::nullopt);

  const AssetEvalResult empty{"orders", true, {}, std::nullopt};
  ASSERT_TRUE(cache.write(empty));
  EXPECT_EQ(read_file(cache.dir() / "orders.json"),
            "{\n"
            "  \"assetName\": \"orders\",\n"
            "  \"ready\": true,\n"
            "  \"conditions\": []\n"
            "}");
  const AssetEvalResult drifted{
      "orders",
      false,
      {ConditionResult{"rows", "SQL", ConditionStatus{ConditionStatus::Drifted{"0 rows"}}}},
      "ev-1"};
  ASSERT_TRUE(cache.write(drifted));
  EXPECT_EQ(cache.read("orders").value(), drifted);
  EXPECT_EQ(dir_entries(cache.dir()), std::vector<std::string>{"orders.json"});
}

TEST(LocalCache, Errors) {
  TempDir state;
  const LocalCache cache(state.path() / "evaluate");
  // The text breaks off inside `true`; its last character stands in column 37, the one the message
  // names.
  state.write("evaluate/corrupt.json", "{\"assetName\": \"corrupt\", \"ready\": tru");
  // The byte 0xff occurs in no UTF-8 text, so this read fails on the encoding and not on the JSON.
  state.write("evaluate/bytes.json", "\xff");
  struct Row {
    const char* name;
    std::string error;
    const char* expected;
  };
  // Gives an empty string on success. No row expects an empty message, so a call that wrongly
  // succeeds fails its row.
  auto read_error = [&](const char* asset) {
    auto read = cache.read(asset);
    return read ? std::string() : read.error().to_string();
  };
  auto write_error = [&](const char* asset) {
    auto written = cache.write(AssetEvalResult{asset, true, {}, std::nullopt});
    return written ? std::string() : written.error().to_string();
  };
  const Row rows[] = {
      {"corrupt", read_error("corrupt"),
       "failed to serialize/deserialize: syntax error while parsing value - invalid literal at "
       "line 1 column 37"},
      {"not_utf8", read_error("bytes"), "I/O error: file is not valid UTF-8"},
      {"read_invalid", read_error("a/b"), "invalid filename: a/b"},
      {"write_invalid", write_error(".."), "invalid filename: .."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error, row.expected);
  }

  // A file that cannot be replaced leaves what stood there and no temporary file.
  fs::create_directories(cache.dir() / "dir.json" / "inside");
  // Renaming a file over a directory fails with EISDIR, which is 21 on Linux.
  EXPECT_EQ(write_error("dir"), "I/O error: Is a directory (os error 21)");
  EXPECT_EQ(dir_entries(cache.dir()),
            (std::vector<std::string>{"bytes.json", "corrupt.json", "dir.json"}));
}

}  // namespace
}  // namespace vesk::runtime::storage::local

namespace vesk::runtime::storage::local {
namespace {

// lstat looks at the name itself and does not follow a link; with stat, the S_ISREG check below
// would pass even if the symbolic link were still there.
struct stat status_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status;
}

// A result written again with the same text leaves the file as it is (no new file renamed over
// it); another text replaces it, and a link holding the same text is replaced by a file.
TEST(LocalCache, AnUnchangedResultLeavesItsFileAlone) {
  test_support::TempDir dir;
  const LocalCache cache(dir.path(), platform::os::Flush::by_caller);
  const evaluate::AssetEvalResult ready{.asset_name = "a"};
  ASSERT_TRUE(cache.write(ready));
  const auto file = dir.path() / "a.json";
  // The inode number tells the two cases apart: a replacement is created while the old file still
  // exists, so it cannot carry the same number.
  const ino_t first = status_of(file).st_ino;
  ASSERT_TRUE(cache.write(ready));
  EXPECT_EQ(status_of(file).st_ino, first);

  const evaluate::AssetEvalResult drifted{.asset_name = "a", .ready = false};
  ASSERT_TRUE(cache.write(drifted));
  EXPECT_NE(status_of(file).st_ino, first);
  EXPECT_EQ(cache.read("a").value(), drifted);

  // The link leads to the very text about to be written, so comparing contents alone would leave
  // it in place.
  std::filesystem::rename(file, dir.path() / "held.json");
  std::filesystem::create_symlink(dir.path() / "held.json", file);
  ASSERT_TRUE(cache.write(drifted));
  EXPECT_TRUE(S_ISREG(status_of(file).st_mode));
  EXPECT_EQ(cache.read("a").value(), drifted);
}

}  // namespace
}  // namespace vesk::runtime::storage::local
