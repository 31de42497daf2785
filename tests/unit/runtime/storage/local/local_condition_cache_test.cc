/*
 * Checks LocalConditionCache on real files: an asset has a sub-directory and a condition has a
 * JSON file in it, so one entry can be replaced without touching the others. read takes in the
 * .json files of the directory and fails if one is bad, while read_conditions looks at the named
 * ones. The tests also fix how bad names are treated: a bad asset name is an error for reads and
 * writes, but a bad condition name fails a write and is passed over by read_conditions.
 */
#include "runtime/storage/local/local_condition_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::local {
namespace {

namespace fs = std::filesystem;
using evaluate::ConditionResult;
using evaluate::ConditionStatus;
using test_support::dir_entries;
using test_support::read_file;
using test_support::TempDir;

// The condition name goes inside the result; the file name comes from the key given to the cache,
// so the two may differ. `at` need not be a time: the tests also pass "t" and "later", and the
// text comes back as given.
ConditionCacheEntry entry(const char* condition, bool ready, const char* at) {
  return ConditionCacheEntry{
      ConditionResult{condition, "SQL",
                      ready ? ConditionStatus{ConditionStatus::Ready{}}
                            : ConditionStatus{ConditionStatus::Drifted{"0 rows"}}},
      at};
}

TEST(LocalConditionCache, KeepsEntriesInTheAssetsSubDirectory) {
  TempDir state;
  const LocalConditionCache cache(state.path() / "cache" / "evaluate");
  // An asset without a directory reads as an empty map, not as an error.
  EXPECT_EQ(cache.read("orders").value(), ConditionCacheEntries{});

  ASSERT_TRUE(
      cache.write("orders", {{"rows", entry("rows", true, "2024-03-05T10:00:00+00:00")},
                             {"fresh", entry("fresh", false, "2024-03-05T10:00:01+00:00")}}));
  EXPECT_EQ(read_file(cache.dir() / "orders" / "rows.json"),
            "{\n"
            "  \"result\": {\n"
            "    \"conditionName\": \"rows\",\n"
            "    \"conditionType\": \"SQL\",\n"
            "    \"status\": {\n"
            "      \"state\": \"ready\"\n"
            "    }\n"
            "  },\n"
            "  \"cached_at\": \"2024-03-05T10:00:00+00:00\"\n"
            "}");
  // Same key as before with another status and time: rows.json is replaced and fresh.json keeps
  // its entry.
  ASSERT_TRUE(cache.write_condition("orders", "rows", entry("rows", false, "later")));
  EXPECT_EQ(cache.read("orders").value(),
            (ConditionCacheEntries{{"fresh", entry("fresh", false, "2024-03-05T10:00:01+00:00")},
                                   {"rows", entry("rows", false, "later")}}));
  EXPECT_EQ(dir_entries(cache.dir() / "orders"),
            (std::vector<std::string>{"fresh.json", "rows.json"}));
}

TEST(LocalConditionCache, ReadIgnoresOtherEntriesAndFailsOnOneBadFile) {
  TempDir state;
  const LocalConditionCache cache(state.path() / "evaluate");
  ASSERT_TRUE(cache.write_condition("orders", "rows", entry("rows", true, "t")));
  // Neither a file nor a directory counts as an entry when its name lacks the .json extension.
  state.write("evaluate/orders/notes.txt", "x");
  fs::create_directories(cache.dir() / "orders" / "nested");
  EXPECT_EQ(cache.read("orders").value(),
            (ConditionCacheEntries{{"rows", entry("rows", true, "t")}}));

  // One bad entry fails the whole read: the good `rows` entry is not returned either. The missing
  // key is reported at the closing brace, column 2 of `{}`.
  state.write("evaluate/orders/broken.json", "{}");
  auto read = cache.read("orders");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(),
            "failed to serialize/deserialize: missing field `result` at line 1 column 2");
}

// read_conditions sees the named files alone: what is not named cannot fail it, and a name
// without a file (or that no file could carry) has no entry.
TEST(LocalConditionCache, ReadConditionsLooksAtTheNamedFilesAlone) {
  TempDir state;
  const LocalConditionCache cache(state.path() / "evaluate");
  const std::vector<std::string> wanted = {"rows", "fresh", "missing", "..", "a/b"};
  // The asset's directory does not exist yet, which counts as having no files and not as a
  // failure.
  EXPECT_EQ(cache.read_conditions("orders", wanted).value(), ConditionCacheEntries{});

  ASSERT_TRUE(cache.write("orders", {{"rows", entry("rows", true, "t1")},
                                     {"fresh", entry("fresh", false, "t2")},
                                     {"other", entry("other", true, "t3")}}));
  // This file would make read() fail, but it is not in `wanted`; `other` is not either, so it
  // stays out of the result although its file is good.
  state.write("evaluate/orders/broken.json", "{}");
  EXPECT_EQ(cache.read_conditions("orders", wanted).value(),
            (ConditionCacheEntries{{"fresh", entry("fresh", false, "t2")},
                                   {"rows", entry("rows", true, "t1")}}));
  EXPECT_EQ(cache.read_conditions("orders", std::vector<std::string>{}).value(),
            ConditionCacheEntries{});

  // A named file that does not parse, or is not a file, fails the read as read() does.
  const std::vector<std::string> broken = {"rows", "broken"};
  auto read = cache.read_conditions("orders", broken);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(),
            "failed to serialize/deserialize: missing field `result` at line 1 column 2");
  // The name exists, so this is not the missing-file case: a directory in place of the file is an
  // error.
  fs::create_directories(cache.dir() / "orders" / "dir.json");
  EXPECT_FALSE(cache.read_conditions("orders", std::vector<std::string>{"dir"}));

  // The asset name is checked strictly, unlike the condition names in `wanted`, where ".." is
  // passed over.
  auto invalid = cache.read_conditions("..", wanted);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().to_string(), "invalid filename: ..");
}

TEST(LocalConditionCache, RefusesInvalidNames) {
  TempDir state;
  const LocalConditionCache cache(state.path() / "evaluate");
  // The key ".." is what gets refused; the valid name "x" inside the entry does not help.
  auto condition = cache.write_condition("orders", "..", entry("x", true, "t"));
  ASSERT_FALSE(condition);
  EXPECT_EQ(condition.error().to_string(), "invalid filename: ..");
  EXPECT_TRUE(fs::is_directory(cache.dir() / "orders"));  // refused after the directory exists

  auto asset = cache.write_condition("a/b", "c", entry("c", true, "t"));
  ASSERT_FALSE(asset);
  EXPECT_EQ(asset.error().to_string(), "invalid filename: a/b");
  auto read = cache.read("..");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "invalid filename: ..");

  // write stops at the first failure, with the entries before it written.
  auto written = cache.write("stock", {{"a", entry("a", true, "t")},
                                       {"b\\c", entry("b", true, "t")},
                                       {"d", entry("d", true, "t")}});
  ASSERT_FALSE(written);
  // A backslash is legal in a Linux file name, yet it is refused here just as a slash is.
  EXPECT_EQ(written.error().to_string(), "invalid filename: b\\c");
  // a.json was written before the bad key and is not rolled back; `d` was never reached.
  EXPECT_EQ(dir_entries(cache.dir() / "stock"), std::vector<std::string>{"a.json"});
}

}  // namespace
}  // namespace vesk::runtime::storage::local
