#include "runtime/compile/check_target_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vesk::runtime::compile {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// What the module's tests cannot reach: absolute paths, paths that do not exist at all, and paths
// that cannot be resolved or that the module refuses before they get here.
TEST(CheckTargetDir, ResolvesWhatExistsAndReportsWhatCannotBeResolved) {
  test_support::TempDir temp;
  const fs::path root = temp.path();
  fs::create_directory_symlink(root / "loop", root / "loop");
  temp.write("file", "");
  fs::create_directories(root / "res");
  fs::create_directory_symlink(root / "res", root / "absolute");  // an absolute link
  struct Row {
    const char* name;
    fs::path resources;
    fs::path target;
    std::string error;  // "" when the target is allowed
  };
  const Row rows[] = {
      {"nothing_exists_yet", root / "new/res", root / "new/res/../res/out",
       "target directory '" + (root / "new/res/../res/out").string() +
           "' lies inside the resources directory '" + (root / "new/res").string() +
           "': its compiled files would be read as resources"},
      {"beside_when_nothing_exists", root / "new/res", root / "new/out", ""},
      {"below_a_file", root / "file", root / "file/out",
       "target directory '" + (root / "file/out").string() +
           "' lies inside the resources directory '" + (root / "file").string() +
           "': its compiled files would be read as resources"},
      {"absolute_link_after_a_new_directory", root / "res", root / "new/../absolute/out",
       "target directory '" + (root / "new/../absolute/out").string() +
           "' lies inside the resources directory '" + (root / "res").string() +
           "': its compiled files would be read as resources"},
      {"loop_of_links", root / "res", root / "loop/out",
       "failed to read assets directory: Too many levels of symbolic links (os error 40)"},
      {"nul", "res\0x"s, "out", "failed to read assets directory: path contains a NUL character"},
      {"empty_target", root / "res", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto checked = check_target_dir(row.resources, row.target);
    EXPECT_EQ(checked ? "" : checked.error().to_string(), row.error);
  }
}

}  // namespace
}  // namespace vesk::runtime::compile
