#include "runtime/storage/local/file_memo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/storage/local/local_cache.h"
#include "runtime/storage/local/local_condition_cache.h"
#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::local {
namespace {

namespace fs = std::filesystem;
using evaluate::ConditionResult;
using evaluate::ConditionStatus;
using test_support::TempDir;

// A clock a minute ahead: every file written by the test counts as settled.
timespec a_minute_ahead() {
  timespec now = wall_time_now();
  now.tv_sec += 60;
  return now;
}

ConditionCacheEntry entry(bool ready, const char* at) {
  return ConditionCacheEntry{
      ConditionResult{"rows", "SQL",
                      ready ? ConditionStatus{ConditionStatus::Ready{}}
                            : ConditionStatus{ConditionStatus::Drifted{"0 rows"}}},
      at};
}

// Rewrites `file` in place (same inode) and gives it the modification time `seconds`.
void rewrite_in_place(const fs::path& file, const std::string& text, time_t seconds) {
  {
    std::ofstream out(file, std::ios::in | std::ios::out);
    out << text;
  }
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(FileIdentity, SettledOnlyMoreThanASecondBeforeNow) {
  FileIdentity identity;
  identity.modified = {1000, 0};
  identity.changed = {1000, 500'000'000};
  EXPECT_TRUE(settled(identity, {1002, 0}));
  EXPECT_FALSE(settled(identity, {1001, 999'999'999}));
  EXPECT_FALSE(settled(identity, {999, 0}));  // the clock was set back
  identity.changed = {1001, 0};
  EXPECT_FALSE(settled(identity, {1002, 0}));
}

// Whatever way a cached file changes, a read through the memo gives what the file holds now.
TEST(FileMemo, ConditionCacheReadsSeeEveryChange) {
  TempDir state;
  FileMemo<ConditionCacheEntry> memo(a_minute_ahead);
  const LocalConditionCache plain(state.path());
  const LocalConditionCache cache(state.path(), platform::os::Flush::before_rename, &memo);
  const std::vector<std::string> rows = {"rows"};
  const fs::path file = state.path() / "orders" / "rows.json";

  ASSERT_TRUE(plain.write_condition("orders", "rows", entry(true, "2024-01-01T00:00:00+00:00")));
  for (int i = 0; i < 2; ++i) {  // the second read comes from the memo
    EXPECT_EQ(cache.read_conditions("orders", rows).value(),
              (ConditionCacheEntries{{"rows", entry(true, "2024-01-01T00:00:00+00:00")}}));
  }
  ASSERT_TRUE(memo.find(file.native(), *identity_at(file, true)));

  // Replaced by another writer.
  ASSERT_TRUE(plain.write_condition("orders", "rows", entry(false, "2024-01-01T00:00:01+00:00")));
  EXPECT_EQ(cache.read_conditions("orders", rows).value(),
            (ConditionCacheEntries{{"rows", entry(false, "2024-01-01T00:00:01+00:00")}}));

  // Changed in place to text of the same length.
  const std::string text = test_support::read_file(file);
  std::string changed = text;
  changed.replace(changed.find("00:00:01"), 8, "00:00:09");
  rewrite_in_place(file, changed, 1'700'000'000);
  EXPECT_EQ(cache.read_conditions("orders", rows).value(),
            (ConditionCacheEntries{{"rows", entry(false, "2024-01-01T00:00:09+00:00")}}));

  // Removed; and a file that no longer parses fails the read as it does without the memo.
  fs::remove(file);
  EXPECT_EQ(cache.read_conditions("orders", rows).value(), ConditionCacheEntries{});
  state.write("orders/rows.json", "{}");
  EXPECT_FALSE(cache.read_conditions("orders", rows));
}

TEST(FileMemo, KeepsNothingOfAFileChangedJustNow) {
  TempDir state;
  FileMemo<ConditionCacheEntry> memo;  // the real clock
  const LocalConditionCache cache(state.path(), platform::os::Flush::before_rename, &memo);
  ASSERT_TRUE(cache.write_condition("orders", "rows", entry(true, "t")));
  const std::vector<std::string> rows = {"rows"};
  ASSERT_TRUE(cache.read_conditions("orders", rows));
  const fs::path file = state.path() / "orders" / "rows.json";
  EXPECT_FALSE(memo.find(file.native(), *identity_at(file, true)));
}

// The evaluation cache compares a result with the file as it stands now, however it changed.
TEST(FileMemo, EvaluationCacheComparesWithTheFileAsItStands) {
  TempDir state;
  FileMemo<evaluate::AssetEvalResult> memo(a_minute_ahead);
  const LocalCache cache(state.path(), platform::os::Flush::before_rename, &memo);
  const LocalCache plain(state.path());
  evaluate::AssetEvalResult ready{"orders", true, {}};
  evaluate::AssetEvalResult drifted{"orders", false, {}};

  EXPECT_TRUE(cache.write_if_changed(ready).value());
  EXPECT_FALSE(cache.write_if_changed(ready).value());
  EXPECT_FALSE(cache.write_if_changed(ready).value());  // from the memo
  EXPECT_TRUE(cache.write_if_changed(drifted).value());
  EXPECT_FALSE(cache.write_if_changed(drifted).value());

  // Another writer puts the ready result back: the drifted one must be written again.
  ASSERT_TRUE(plain.write(ready));
  EXPECT_TRUE(cache.write_if_changed(drifted).value());
  EXPECT_EQ(cache.read("orders").value(), drifted);

  // Changed in place: the result that stood before is written again.
  const fs::path file = state.path() / "orders.json";
  ASSERT_FALSE(cache.write_if_changed(drifted).value());
  std::string text = test_support::read_file(file);
  text.replace(text.find("false"), 5, "fals ");
  rewrite_in_place(file, text, 1'700'000'000);
  EXPECT_TRUE(cache.write_if_changed(drifted).value());
  EXPECT_EQ(cache.read("orders").value(), drifted);
}

}  // namespace
}  // namespace vesk::runtime::storage::local
