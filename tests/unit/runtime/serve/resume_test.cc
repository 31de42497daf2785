/*
 * Runs resume() on temporary state directories and checks both of its effects: the names or error
 * it returns, and the record files left under state/suspended. One test goes through a table of
 * name lists on the same four files; the other gives it a state directory that does not exist. An
 * empty name list only lists what is suspended, while a list with names removes their records.
 */
#include "runtime/serve/resume.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::serve {
namespace {

namespace fs = std::filesystem;
using test_support::dir_entries;
using test_support::TempDir;

void write_record(const TempDir& dir, const std::string& file, const std::string& asset) {
  dir.write("state/suspended/" + file + ".json",
            R"({"asset_name": ")" + asset +
                R"(", "reason": "manual halt", "suspended_at": "2024-03-05T10:15:30+00:00"})");
}

TEST(Resume, RemovesTheNamedRecordsOrListsThemAll) {
  struct Row {
    const char* name;
    std::vector<std::string> names;
    const char* result;  // the names returned joined by ';', or the error
    std::vector<std::string> left;
  };
  const std::vector<std::string> all = {"a.json", "b.json", "c.json", "junk.json"};
  // Names are taken one after another, not checked up front: "a" is already gone when "x/y" is
  // refused, and "b" after it is not reached.
  const Row rows[] = {
      {"given_order_kept", {"c", "a"}, "c;a;", {"b.json", "junk.json"}},
      {"twice_removed_once", {"b", "b"}, "b;", {"a.json", "c.json", "junk.json"}},
      {"no_record_left_out", {"zz", "a"}, "a;", {"b.json", "c.json", "junk.json"}},
      {"refused_after_removals",
       {"a", "x/y", "b"},
       "invalid filename: x/y",
       {"b.json", "c.json", "junk.json"}},
      // The listing goes by each record's asset_name: "c.json" holds "Alpha"; "junk.json" is no
      // record.
      {"no_names_lists_sorted", {}, "Alpha;a;b;", all},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // Written out of order, so that the sorted listing is not simply the order of writing.
    write_record(dir, "b", "b");
    write_record(dir, "a", "a");
    write_record(dir, "c", "Alpha");
    dir.write("state/suspended/junk.json", "[]");
    auto resumed = resume(row.names, dir.path() / "state");
    std::string text;
    if (resumed) {
      for (const std::string& name : *resumed) text += name + ";";
    } else {
      text = resumed.error().to_string();
    }
    EXPECT_EQ(text, row.result);
    EXPECT_EQ(dir_entries(dir.path() / "state" / "suspended"), row.left);
  }
}

TEST(Resume, FreshStateDirectoryHasNothingToResume) {
  TempDir dir;
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{}, std::vector<std::string>{"orders"}}) {
    auto resumed = resume(names, dir.path() / "state");
    ASSERT_TRUE(resumed) << resumed.error().to_string();
    EXPECT_TRUE(resumed->empty());
  }
  // Neither listing nor removing may create the directory it looks in.
  EXPECT_FALSE(fs::exists(dir.path() / "state"));
}

}  // namespace
}  // namespace vesk::runtime::serve
