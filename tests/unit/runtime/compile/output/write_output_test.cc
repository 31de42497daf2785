#include "runtime/compile/output/write_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/compile/compiled_asset.h"
#include "runtime/compile/resolve.h"
#include "support/dir_entries.h"
#include "support/resource_text.h"
#include "support/temp_dir.h"

namespace vesk::runtime::compile::output {
namespace {

namespace fs = std::filesystem;
using test_support::asset;
using test_support::parse_project;
using test_support::project;
using test_support::read_file;

CompileOutput resolved(const std::string& text) {
  auto output = resolve(parse_project(text));
  EXPECT_TRUE(output) << output.error().to_string();
  return output ? std::move(*output) : CompileOutput{};
}

// A resolved asset under any name, also one that resource files cannot hold.
CompileOutput with_names(const std::vector<std::string>& names) {
  CompileOutput output;
  for (const std::string& name : names) {
    ResolvedAsset asset;
    asset.metadata.name = name;
    asset.model_name = name;
    output.assets.push_back(std::move(asset));
  }
  return output;
}

// Every entry below `dir`, as relative paths, sorted; directories end in "/".
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_directory()) name += "/";
    entries.push_back(name);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(WriteOutput, WritesOneFilePerAssetThenTheGraph) {
  test_support::TempDir dir;
  const fs::path target = dir.path() / "new" / "target";
  const CompileOutput output = resolved(project({asset("b", "{upstreams: [a]}"), asset("a")}));
  ASSERT_TRUE(write_output(output, target));
  EXPECT_EQ(tree(target),
            (std::vector<std::string>{"assets/", "assets/a.yaml", "assets/b.yaml", "graph.json"}));
  EXPECT_EQ(read_file(target / "graph.json"),
            "{\n  \"nodes\": [\n    {\n      \"name\": \"a\",\n      \"kind\": \"Asset\"\n    },\n"
            "    {\n      \"name\": \"b\",\n      \"kind\": \"Asset\"\n    }\n  ],\n"
            "  \"edges\": [\n    {\n      \"from\": \"a\",\n      \"to\": \"b\"\n    }\n  ]\n}");
  auto b = parse_compiled_asset(read_file(target / "assets" / "b.yaml"));
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(b->spec.upstreams, std::vector<std::string>{"a"});
}

// A large project has its texts made on several threads; each file still holds its own asset.
TEST(WriteOutput, ManyAssetsEachGetTheirOwnFile) {
  test_support::TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("asset_" + std::to_string(i));
  ASSERT_TRUE(write_output(with_names(names), dir.path()));
  for (const std::string& name : names) {
    auto read_back = parse_compiled_asset(read_file(dir.path() / "assets" / (name + ".yaml")));
    ASSERT_TRUE(read_back) << name;
    EXPECT_EQ(read_back->name(), name);
  }
  EXPECT_EQ(tree(dir.path()).size(), names.size() + 2);
}

TEST(WriteOutput, EmptyProjectGivesAnEmptyAssetsDirectory) {
  test_support::TempDir dir;
  ASSERT_TRUE(write_output(CompileOutput{}, dir.path()));
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"assets/", "graph.json"}));
  EXPECT_EQ(read_file(dir.path() / "graph.json"), "{\n  \"nodes\": [],\n  \"edges\": []\n}");
}

TEST(WriteOutput, RemovesOnlyTheCompiledFilesOfAssetsNoLongerThere) {
  test_support::TempDir dir;
  const fs::path assets = dir.path() / "assets";
  dir.write("assets/gone.yaml", "old");
  dir.write("assets/a.yaml", "old a");
  dir.write("assets/notes.txt", "kept");
  dir.write("assets/gone.yaml.bak", "kept");
  dir.write("assets/.yaml", "kept: no asset name");
  dir.write("assets/dir.yaml/inside", "kept");
  fs::create_symlink(dir.path() / "elsewhere.yaml", assets / "link.yaml");
  dir.write("elsewhere.yaml", "kept: the link goes, not what it points at");

  ASSERT_TRUE(write_output(with_names({"a"}), dir.path()));
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{
                                  "assets/", "assets/.yaml", "assets/a.yaml", "assets/dir.yaml/",
                                  "assets/dir.yaml/inside", "assets/gone.yaml.bak",
                                  "assets/notes.txt", "elsewhere.yaml", "graph.json"}));
  EXPECT_NE(read_file(assets / "a.yaml"), "old a");
}

TEST(WriteOutput, RefusesNamesThatAreNoFileNamesBeforeWritingAnything) {
  test_support::TempDir dir;
  dir.write("graph.json", "previous");
  auto written = write_output(with_names({"ok", "../escape", "a/b", "..", "fine"}), dir.path());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(),
            "invalid spec for kind Asset: asset name '../escape' cannot name a compiled asset "
            "file: invalid filename: ../escape\n"
            "invalid spec for kind Asset: asset name 'a/b' cannot name a compiled asset file: "
            "invalid filename: a/b\n"
            "invalid spec for kind Asset: asset name '..' cannot name a compiled asset file: "
            "invalid filename: ..");
  EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"graph.json"});
  EXPECT_EQ(read_file(dir.path() / "graph.json"), "previous");
}

// A failure ends the writing: files already in place stay, the old graph and the stale files
// stay, and no temporary file is left behind.
TEST(WriteOutput, StopsAtTheFirstFailedWrite) {
  test_support::TempDir dir;
  dir.write("graph.json", "previous");
  dir.write("assets/b.yaml/blocker", "a directory where b's file goes");
  dir.write("assets/stale.yaml", "old");
  auto written = write_output(with_names({"a", "b", "c"}), dir.path());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(),
            "failed to read assets directory: Is a directory (os error 21)");
  EXPECT_EQ(tree(dir.path()),
            (std::vector<std::string>{"assets/", "assets/a.yaml", "assets/b.yaml/",
                                      "assets/b.yaml/blocker", "assets/stale.yaml", "graph.json"}));
  EXPECT_EQ(read_file(dir.path() / "graph.json"), "previous");
}

TEST(WriteOutput, ReportsATargetThatCannotHoldTheAssetsDirectory) {
  test_support::TempDir dir;
  dir.write("target", "a file");
  auto written = write_output(with_names({"a"}), dir.path() / "target");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(),
            "failed to read assets directory: Not a directory (os error 20)");
}

// Cut short at the NUL the target would be the directory before it: nothing may be written there,
// nor its compiled files taken for stale ones and deleted.
TEST(WriteOutput, RefusesATargetHoldingANulBeforeTouchingAnything) {
  test_support::TempDir dir;
  dir.write("graph.json", "previous");
  dir.write("assets/old.yaml", "old");
  auto written = write_output(with_names({"a"}), dir.path().native() + std::string("\0x", 2));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(),
            "failed to read assets directory: path contains a NUL character");
  EXPECT_EQ(tree(dir.path()),
            (std::vector<std::string>{"assets/", "assets/old.yaml", "graph.json"}));
  EXPECT_EQ(read_file(dir.path() / "graph.json"), "previous");
}

}  // namespace
}  // namespace vesk::runtime::compile::output
