#include "runtime/storage/local/local_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vesk::runtime::storage::local {
namespace {

// The cache files' names are made as text; they must be the names that a path join makes, or
// the memo and the files part ways.
TEST(PathIn, NamesWhatAPathJoinNames) {
  struct Row {
    const char* dir;
    const char* file;
    const char* extension;
  };
  const Row rows[] = {
      {".vesk/cache/evaluate", "orders", ".json"},
      {".vesk/cache/evaluate/", "orders", ".json"},
      {"/", "orders", ".json"},
      {"", "orders", ".json"},
      {"state/cache", "orders", ""},
      {"state/cache", "", ".json"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.dir) + " | " + row.file + " | " + row.extension);
    const std::filesystem::path joined =
        std::filesystem::path(row.dir) / (std::string(row.file) + row.extension);
    EXPECT_EQ(path_in(row.dir, row.file, row.extension), joined.native());
  }
}

}  // namespace
}  // namespace vesk::runtime::storage::local
