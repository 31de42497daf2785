/*
 * Checks LocalReadinessStore, which keeps one file per asset holding a bare JSON true or false.
 * write_all adds or replaces the files of the assets in its map, and read_all gathers the files
 * back into a map. The reader passes over names and contents that do not fit, but an I/O error
 * fails the whole read.
 */
#include "runtime/storage/local/local_readiness_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::local {
namespace {

namespace fs = std::filesystem;
using test_support::dir_entries;
using test_support::read_file;
using test_support::TempDir;

TEST(LocalReadinessStore, WritesBareLiteralsAndReadsThemBack) {
  TempDir state;
  const LocalReadinessStore store(state.path() / "s" / "readiness");
  // An empty map writes no file, yet the directory is still created, parents included.
  ASSERT_TRUE(store.write_all({}));
  EXPECT_TRUE(fs::is_directory(store.dir()));
  EXPECT_EQ(store.read_all().value(), ReadinessMap{});

  ASSERT_TRUE(store.write_all({{"orders", true}, {"customers", false}}));
  EXPECT_EQ(read_file(store.dir() / "orders.json"), "true");
  EXPECT_EQ(read_file(store.dir() / "customers.json"), "false");
  // Assets absent from a later map keep their value; present ones are replaced.
  ASSERT_TRUE(store.write_all({{"orders", false}}));
  EXPECT_EQ(store.read_all().value(), (ReadinessMap{{"customers", false}, {"orders", false}}));
  EXPECT_EQ(dir_entries(store.dir()), (std::vector<std::string>{"customers.json", "orders.json"}));
}

TEST(LocalReadinessStore, ReadsOnlyJsonBooleansFromJsonFiles) {
  TempDir state;
  const LocalReadinessStore store(state.path() / "readiness");
  EXPECT_EQ(store.read_all().value(), ReadinessMap{});  // no directory yet

  state.write("readiness/a.json", "true");
  state.write("readiness/b.json", " false\n");  // JSON white space around the literal
  // This is not JSON, and the next one is a JSON string instead of a boolean: both are skipped
  // without an error.
  state.write("readiness/c.json", "yes");
  state.write("readiness/d.json", "\"true\"");
  state.write("readiness/e.txt", "true");
  state.write("readiness/f.json.bak", "true");
  // Without its extension this name leaves no asset name, so it is skipped; `g.h.json` loses just
  // its last extension and gives `g.h`.
  state.write("readiness/.json", "true");
  state.write("readiness/g.h.json", "true");
  EXPECT_EQ(store.read_all().value(), (ReadinessMap{{"a", true}, {"b", false}, {"g.h", true}}));
}

TEST(LocalReadinessStore, Errors) {
  TempDir state;
  const LocalReadinessStore store(state.path() / "readiness");
  auto written = store.write_all({{"a", true}, {"b/c", true}, {"d", true}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(), "invalid filename: b/c");
  // `a` was written before the bad name stopped the call and is kept; `d` was not written.
  EXPECT_EQ(dir_entries(store.dir()), std::vector<std::string>{"a.json"});

  // The name ends in .json, so it is read like an asset's file; unlike text that does not fit,
  // this failure is not skipped.
  fs::create_directories(store.dir() / "sub.json");
  auto read = store.read_all();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "I/O error: Is a directory (os error 21)");

  // The parent is a regular file, so listing fails with ENOTDIR (20); a directory that is merely
  // missing gives an empty map instead.
  const LocalReadinessStore under_file(state.write("plain", "x") / "readiness");
  auto listed = under_file.read_all();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().to_string(), "I/O error: Not a directory (os error 20)");
}

TEST(LocalReadinessStore, DebugTextNamesTheDirectory) {
  EXPECT_EQ(LocalReadinessStore("/var/state/readiness").debug_text(),
            "LocalReadinessStore { dir: \"/var/state/readiness\" }");
  // The path holds a quote and a backslash, and the text puts a backslash before each of them.
  EXPECT_EQ(LocalReadinessStore("a\"b\\c").debug_text(),
            "LocalReadinessStore { dir: \"a\\\"b\\\\c\" }");
}

}  // namespace
}  // namespace vesk::runtime::storage::local
