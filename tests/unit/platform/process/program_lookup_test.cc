/*
 * Builds a small tree of runnable files, an unrunnable file and a directory, then has
 * find_program() search it with the path and base directory of each row. Either the path found or
 * an errno value is compared.
 */
#include "platform/process/program_lookup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.h"

namespace vesk::platform::process {
namespace {

namespace fs = std::filesystem;

TEST(FindProgram, SearchesTheGivenPathLikeExec) {
  test_support::TempDir dir;
  const fs::path base = dir.path();
  fs::permissions(dir.write("a/tool", "#!/bin/sh\n"), fs::perms::owner_all);
  fs::permissions(dir.write("b/tool", "#!/bin/sh\n"), fs::perms::owner_all);
  // With no execute bit set at all, even root cannot run this file.
  fs::permissions(dir.write("plain/tool", "not runnable\n"), fs::perms::owner_read);
  fs::create_directories(base / "dirs/tool");
  fs::permissions(dir.write("rel/tool", "#!/bin/sh\n"), fs::perms::owner_all);
  fs::permissions(dir.write("dot-tool", "#!/bin/sh\n"), fs::perms::owner_all);

  struct Row {
    const char* name;
    std::string program;
    std::string search_path;
    // Matters only for relative or empty entries; rows with absolute ones leave it empty.
    fs::path base_directory;
    std::string found;  // empty when an error is expected
    int error;
  };
  const std::string a = (base / "a").string();
  const std::string b = (base / "b").string();
  const std::string plain = (base / "plain").string();
  const std::string dirs = (base / "dirs").string();
  const std::string missing = (base / "missing").string();
  // A candidate that exists but cannot be run gives EACCES, none at all ENOENT. A trailing colon
  // leaves an empty last entry: missing + ":" searches "." under the base and so finds
  // base/./dot-tool. A program containing a slash is returned unsearched, even though no such file
  // exists.
  const Row rows[] = {
      {"first_entry_wins", "tool", a + ":" + b, {}, a + "/tool", 0},
      {"skips_missing_directory", "tool", missing + ":" + b, {}, b + "/tool", 0},
      {"skips_unrunnable_file", "tool", plain + ":" + b, {}, b + "/tool", 0},
      {"skips_directory_of_that_name", "tool", dirs + ":" + a, {}, a + "/tool", 0},
      {"relative_entry_under_base", "tool", "rel", base, (base / "rel").string() + "/tool", 0},
      {"empty_entry_is_dot", "dot-tool", missing + ":", base, (base / ".").string() + "/dot-tool",
       0},
      {"not_found", "tool", missing, {}, "", ENOENT},
      {"only_unrunnable", "tool", plain + ":" + dirs, {}, "", EACCES},
      {"slash_taken_as_is", "./anything/x", a, {}, "./anything/x", 0},
      {"empty_program", "", a, {}, "", ENOENT},
      {"host_path_not_used", "sh", missing, {}, "", ENOENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto found = find_program(row.program, row.search_path, row.base_directory);
    if (row.found.empty()) {
      // The streamed value is read only when the assertion fails, which is when there is one.
      ASSERT_FALSE(found.has_value()) << *found;
      EXPECT_EQ(found.error(), row.error);
    } else {
      ASSERT_TRUE(found.has_value()) << found.error();
      EXPECT_EQ(*found, row.found);
    }
  }
}

}  // namespace
}  // namespace vesk::platform::process
