/*
 * Checks LocalSuspendedStore, which keeps one JSON record per asset: a write stores or replaces
 * it, and a remove takes the file away. A missing record is a normal answer for read, exists and
 * remove, not an error. exists asks whether anything stands at the name, whereas read needs a file
 * that parses, so the two can disagree. Names that cannot be file names are refused by all four
 * calls.
 */
#include "runtime/storage/local/local_suspended_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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

// The error's full message, or "" when the call succeeded.
template <class T>
std::string error_of(const std::expected<T, StorageError>& result) {
  // Success is judged by the expected itself and not by the value in it: an exists() that answers
  // false still gives an empty message.
  return result ? "" : result.error().to_string();
}

TEST(LocalSuspendedStore, WritesReadsAndRemovesRecords) {
  TempDir state;
  const LocalSuspendedStore store(state.path() / "s" / "suspended");
  EXPECT_EQ(store.read("orders").value(), std::nullopt);
  EXPECT_EQ(store.exists("orders").value(), false);

  // The last field is not set, so the file below has no key for it.
  const SuspendedInfo info{"orders", "manual halt", "2024-03-05T10:15:30+00:00", std::nullopt};
  ASSERT_TRUE(store.write(info));
  EXPECT_EQ(read_file(store.dir() / "orders.json"),
            "{\n"
            "  \"asset_name\": \"orders\",\n"
            "  \"reason\": \"manual halt\",\n"
            "  \"suspended_at\": \"2024-03-05T10:15:30+00:00\"\n"
            "}");
  EXPECT_EQ(store.read("orders").value(), info);
  EXPECT_EQ(store.exists("orders").value(), true);

  // The new record sets the last field and has a fraction in its time; `.5` must come back as it
  // was given, without being rounded or padded.
  const SuspendedInfo replaced{"orders", "3 consecutive sync failures",
                               "2024-03-05T11:00:00.5+00:00", "9f1c"};
  ASSERT_TRUE(store.write(replaced));
  EXPECT_EQ(store.read("orders").value(), replaced);
  EXPECT_EQ(dir_entries(store.dir()), std::vector<std::string>{"orders.json"});

  ASSERT_TRUE(store.remove("orders"));
  EXPECT_EQ(store.exists("orders").value(), false);
  ASSERT_TRUE(store.remove("orders"));  // nothing there is success
  EXPECT_EQ(dir_entries(store.dir()), std::vector<std::string>{});
}

TEST(LocalSuspendedStore, ExistsWhateverStandsAtTheName) {
  TempDir state;
  const LocalSuspendedStore store(state.path() / "suspended");
  // A directory where the file should be is enough for true, though read() and remove() fail on
  // the same thing in the next test.
  fs::create_directories(store.dir() / "orders.json");
  EXPECT_EQ(store.exists("orders").value(), true);
}

TEST(LocalSuspendedStore, Errors) {
  TempDir state;
  const LocalSuspendedStore store(state.path() / "suspended");
  // `reason` is missing, which the parser reports at the closing brace, column 42.
  state.write("suspended/broken.json", R"({"asset_name":"broken","suspended_at":"t"})");
  fs::create_directories(store.dir() / "dir.json");
  struct Row {
    const char* name;
    std::string error;     // what the call gave
    const char* expected;  // the full message
  };
  // The calls run while the table is filled, before the first comparison. Error 21 is EISDIR:
  // neither read nor remove accepts a directory. For the empty name the message ends after the
  // colon and space, since there is nothing to show.
  const Row rows[] = {
      {"read_broken", error_of(store.read("broken")),
       "failed to serialize/deserialize: missing field `reason` at line 1 column 42"},
      {"read_directory", error_of(store.read("dir")), "I/O error: Is a directory (os error 21)"},
      {"remove_directory", error_of(store.remove("dir")),
       "I/O error: Is a directory (os error 21)"},
      {"write_invalid", error_of(store.write(SuspendedInfo{"..", "r", "t", std::nullopt})),
       "invalid filename: .."},
      {"read_invalid", error_of(store.read("a/b")), "invalid filename: a/b"},
      {"exists_invalid", error_of(store.exists("")), "invalid filename: "},
      {"remove_invalid", error_of(store.remove(".")), "invalid filename: ."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error, row.expected);
  }
}

TEST(LocalSuspendedStore, DebugTextNamesTheDirectory) {
  EXPECT_EQ(LocalSuspendedStore("/s/suspended").debug_text(),
            "LocalSuspendedStore { dir: \"/s/suspended\" }");
}

}  // namespace
}  // namespace vesk::runtime::storage::local
