#include "runtime/compile/check_target_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/os/file_identity.h"
#include "runtime/compile/load.h"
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

// A mount shows one directory under a second path, with the identity of the first: a walk that
// entered "res/mounted" whose identity is that of "other" stands for a bind mount of "other"
// there, which a test cannot make without privileges. Walks are made up here, absolute paths.
TEST(CheckTargetReach, FindsTheTargetByTheIdentityOfTheDirectoriesWalked) {
  test_support::TempDir temp;
  const fs::path root = temp.path();
  for (const char* directory : {"res", "other", "plain"}) fs::create_directories(root / directory);
  const auto identity = [&](const char* name) {
    return *platform::os::file_identity(root / name, true);
  };
  fs::create_directory_symlink("../new/target", root / "res/tl");
  fs::create_directory_symlink("../nobody/../target", root / "res/nowhere");
  const auto walk = [&](std::vector<WalkedDirectory> more, std::vector<fs::path> dangling,
                        const char* resources_identity = "res") {
    LoadState state;
    state.directories.push_back({root / "res", identity(resources_identity)});
    for (WalkedDirectory& directory : more) state.directories.push_back(std::move(directory));
    state.dangling_links = std::move(dangling);
    return state;
  };
  const std::string res = (root / "res").string();
  struct Row {
    const char* name;
    LoadState walk;
    fs::path target;
    std::string error;  // "" when the target is allowed
  };
  const Row rows[] = {
      {"other_mounted_among_the_resources", walk({{root / "res/mounted", identity("other")}}, {}),
       root / "other/out",
       "target directory '" + (root / "other/out").string() +
           "' is reached from the resources directory '" + res + "' through '" +
           (root / "res/mounted").string() + "': its compiled files would be read as resources"},
      // "other" a mount of the resources directory itself: the existing refusal's words.
      {"target_in_a_mount_of_the_resources", walk({}, {}, "other"), root / "other/out",
       "target directory '" + (root / "other/out").string() +
           "' lies inside the resources directory '" + res +
           "': its compiled files would be read as resources"},
      {"target_is_a_mount_of_the_resources", walk({}, {}, "other"), root / "other",
       "target directory '" + (root / "other").string() + "' is the resources directory '" + res +
           "': its compiled files would be read as resources"},
      {"nothing_of_the_target_walked", walk({{root / "res/mounted", identity("plain")}}, {}),
       root / "other/out", ""},
      {"link_to_a_directory_the_compile_makes", walk({}, {root / "res/tl"}),
       root / "new/target/deeper",
       "target directory '" + (root / "new/target/deeper").string() +
           "' is reached from the resources directory '" + res + "' through '" +
           (root / "res/tl").string() + "': its compiled files would be read as resources"},
      {"link_through_a_directory_nobody_makes", walk({}, {root / "res/nowhere"}), root / "target",
       ""},
      {"link_to_nothing_the_compile_makes", walk({}, {root / "res/tl"}), root / "new/other", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto checked = check_target_reach(root / "res", row.target, row.walk);
    EXPECT_EQ(checked ? "" : checked.error().to_string(), row.error);
  }
}

}  // namespace
}  // namespace vesk::runtime::compile
