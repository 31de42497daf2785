/*
 * Checks how suspension records are listed, located and removed, with each test working on real
 * files in its own temporary directory. Listing passes over files that are not records but fails
 * on an entry it cannot read, while removal treats an absent record as done. Locating and removing
 * both refuse a name that is not a single plain file name, with the same error text.
 */
#include "runtime/serve/suspended/suspended_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::serve::suspended {
namespace {

namespace fs = std::filesystem;
using test_support::dir_entries;
using test_support::TempDir;

// Pastes both values into the JSON without escaping, so they must not hold quotes or backslashes.
std::string record(const std::string& asset, const std::string& reason) {
  return R"({"asset_name": ")" + asset + R"(", "reason": ")" + reason +
         R"(", "suspended_at": "2024-03-05T10:15:30+00:00"})";
}

TEST(ListSuspended, ListsReadableRecordsByAssetName) {
  TempDir dir;
  dir.write("orders.json", record("orders", "manual halt"));
  // The order and the reported name come from asset_name inside the file: b.json is listed as
  // alpha.
  dir.write("b.json", record("alpha", "named apart from its file"));
  dir.write("notes.txt", record("text", "not a record file"));
  dir.write("c.json.tmp", record("tmp", "not a record file"));
  dir.write(".json", record("hidden", "no name before the extension"));
  // Cut-off JSON and JSON of another shape are left out, and the call still succeeds.
  dir.write("broken.json", R"({"asset_name": "broken")");
  dir.write("other.json", R"({"kind": "something else"})");
  // Names compare by byte, so Z (0x5A) comes before a (0x61).
  dir.write("Zed.json", record("Zed", "upper case first"));
  fs::create_directories(dir.path() / "sub");

  auto records = list_suspended(dir.path());
  ASSERT_TRUE(records) << records.error().to_string();
  std::vector<std::string> seen;
  for (const storage::SuspendedInfo& info : *records)
    seen.push_back(info.asset_name + ": " + info.reason);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Zed: upper case first", "alpha: named apart from its file",
                                      "orders: manual halt"}));
}

TEST(ListSuspended, MissingDirectoryIsEmptyAndUnreadableEntryFails) {
  TempDir dir;
  auto missing = list_suspended(dir.path() / "suspended");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  dir.write("orders.json", record("orders", "manual halt"));
  // A directory with the .json ending is taken for a record and fails on reading, unlike the plain
  // "sub" directory in the test before.
  fs::create_directories(dir.path() / "dir.json");
  auto listed = list_suspended(dir.path());
  EXPECT_EQ(listed ? "" : listed.error().to_string(), "Is a directory (os error 21)");

  auto not_a_dir = list_suspended(dir.path() / "orders.json");
  EXPECT_EQ(not_a_dir ? "" : not_a_dir.error().to_string(), "Not a directory (os error 20)");
}

TEST(SuspendedPath, JoinsValidNamesAndRefusesOthers) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::string asset;
    std::string result;  // the path below "s", or the error
  };
  // The nul row needs std::string literals: a plain literal would end at the zero byte and leave
  // just x. Dots are refused only when they are the whole name.
  const Row rows[] = {
      {"plain", "orders", "s/orders.json"},         {"dots_inside", "a..b", "s/a..b.json"},
      {"leading_dot", ".hidden", "s/.hidden.json"}, {"empty", "", "invalid filename: "},
      {"dot", ".", "invalid filename: ."},          {"dot_dot", "..", "invalid filename: .."},
      {"slash", "x/y", "invalid filename: x/y"},    {"backslash", "x\\y", "invalid filename: x\\y"},
      {"nul", "x\0y"s, "invalid filename: x\0y"s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto path = suspended_path("s", row.asset);
    EXPECT_EQ(path ? path->native() : path.error().to_string(), row.result);
    if (!path) {
      EXPECT_TRUE(
          std::holds_alternative<SuspendedFileError::InvalidFilename>(path.error().variant));
    }
  }
}

TEST(RemoveSuspended, RemovesOnlyTheNamedRecord) {
  TempDir dir;
  dir.write("orders.json", record("orders", "manual halt"));
  dir.write("orders.json.bak", "kept");
  ASSERT_TRUE(remove_suspended(dir.path(), "orders"));
  EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"orders.json.bak"});
  EXPECT_TRUE(remove_suspended(dir.path(), "orders"));  // nothing there is success
  EXPECT_TRUE(remove_suspended(dir.path() / "missing", "orders"));

  // Joined as it stands, this name would lead out of the directory.
  auto refused = remove_suspended(dir.path(), "../orders.json");
  EXPECT_EQ(refused ? "" : refused.error().to_string(), "invalid filename: ../orders.json");

  fs::create_directories(dir.path() / "dir.json");
  auto directory = remove_suspended(dir.path(), "dir");
  EXPECT_EQ(directory ? "" : directory.error().to_string(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vesk::runtime::serve::suspended
