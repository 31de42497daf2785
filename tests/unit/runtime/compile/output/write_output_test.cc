#include "runtime/compile/output/write_output.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/compile/compiled_asset.h"
#include "runtime/compile/graph/dependency_graph.h"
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

// Resolved assets under any names, also ones that resource files cannot hold, with their graph.
CompileOutput with_names(const std::vector<std::string>& names) {
  CompileOutput output;
  std::vector<graph::GraphAsset> nodes;
  for (const std::string& name : names) {
    ResolvedAsset asset;
    asset.metadata.name = name;
    asset.model_name = name;
    output.assets.push_back(std::move(asset));
    nodes.push_back(graph::GraphAsset{name});
  }
  output.graph = graph::build_graph(nodes);
  return output;
}

// Every entry below `dir`, as relative paths, sorted; directories end in "/".
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = entry.path().lexically_relative(dir).string();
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
  ASSERT_TRUE(write_output(output, target, {}));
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
  ASSERT_TRUE(write_output(with_names(names), dir.path(), {}));
  for (const std::string& name : names) {
    auto read_back = parse_compiled_asset(read_file(dir.path() / "assets" / (name + ".yaml")));
    ASSERT_TRUE(read_back) << name;
    EXPECT_EQ(read_back->name(), name);
  }
  EXPECT_EQ(tree(dir.path()).size(), names.size() + 2);
}

TEST(WriteOutput, EmptyProjectGivesAnEmptyAssetsDirectory) {
  test_support::TempDir dir;
  ASSERT_TRUE(write_output(CompileOutput{}, dir.path(), {}));
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"assets/", "graph.json"}));
  EXPECT_EQ(read_file(dir.path() / "graph.json"), "{\n  \"nodes\": [],\n  \"edges\": []\n}");
}

// The text of a "graph.json" naming `names`, as a previous compilation leaves it.
std::string graph_of(const std::vector<std::string>& names) {
  std::string nodes;
  for (const std::string& name : names) {
    if (!nodes.empty()) nodes += ", ";
    nodes += "{\"name\": \"" + name + "\", \"kind\": \"Asset\"}";
  }
  return "{\"nodes\": [" + nodes + "], \"edges\": []}";
}

TEST(WriteOutput, RemovesOnlyTheCompiledFilesThatThePreviousGraphNamed) {
  test_support::TempDir dir;
  const fs::path target = dir.path() / "target";
  dir.write("target/graph.json", graph_of({"gone", "a", "dir", "link", "absent", "../outside"}));
  dir.write("target/assets/gone.yaml", "old");
  dir.write("target/assets/a.yaml", "old a");
  dir.write("target/assets/user.yaml", "kept: no graph named it");
  dir.write("target/assets/notes.txt", "kept");
  dir.write("target/assets/dir.yaml/inside", "kept");
  dir.write("target/outside.yaml", "kept: outside the assets directory");
  dir.write("elsewhere.yaml", "kept");
  fs::create_symlink(dir.path() / "elsewhere.yaml", target / "assets" / "link.yaml");

  ASSERT_TRUE(write_output(with_names({"a", "new"}), target, {}));
  EXPECT_EQ(tree(dir.path()),
            (std::vector<std::string>{
                "elsewhere.yaml", "target/", "target/assets/", "target/assets/a.yaml",
                "target/assets/dir.yaml/", "target/assets/dir.yaml/inside",
                "target/assets/link.yaml", "target/assets/new.yaml", "target/assets/notes.txt",
                "target/assets/user.yaml", "target/graph.json", "target/outside.yaml"}));
  EXPECT_NE(read_file(target / "assets" / "a.yaml"), "old a");

  // The graph just written is the record of the next compilation.
  ASSERT_TRUE(write_output(with_names({"a"}), target, {}));
  EXPECT_FALSE(fs::exists(target / "assets" / "new.yaml"));
  EXPECT_TRUE(fs::exists(target / "assets" / "user.yaml"));
}

// Without a record of what the last compilation wrote, no file is taken for one of its.
TEST(WriteOutput, RemovesNothingWithoutAPreviousGraphThatReads) {
  struct Row {
    const char* name;
    const char* graph;  // nullptr: no "graph.json"
  };
  const Row rows[] = {
      {"no_graph", nullptr},
      {"graph_not_json", "{\"nodes\": [{\"name\": \"old\""},
      {"graph_of_another_shape", "{\"nodes\": [\"old\"], \"edges\": []}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::TempDir dir;
    if (row.graph != nullptr) dir.write("graph.json", row.graph);
    dir.write("assets/old.yaml", "kept");
    ASSERT_TRUE(write_output(with_names({"a"}), dir.path(), {}));
    EXPECT_EQ(read_file(dir.path() / "assets" / "old.yaml"), "kept");
  }
}

// A target among the resources: a compiled file would land on a resource file, directly or on
// the file that a resource link leads to. The whole output is refused and nothing is touched.
TEST(WriteOutput, RefusesToReplaceAResourceFileBeforeWritingAnything) {
  test_support::TempDir dir;
  const fs::path target = dir.path() / "target";
  dir.write("target/graph.json", graph_of({"a", "b"}));
  const std::vector<fs::path> resources = {
      dir.write("target/assets/a.yaml", "a resource"),
      dir.path() / "resources" / "b.yaml",
      dir.write("resources/other.yaml", "another resource"),
  };
  dir.write("target/assets/b.yaml", "what the resource link leads to");
  fs::create_symlink(target / "assets" / "b.yaml", resources[1]);
  const auto before = tree(dir.path());

  auto written = write_output(with_names({"a", "b", "c"}), target, resources);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(),
            "output conflict: compiled file '" + (target / "assets" / "a.yaml").string() +
                "' would replace resource file '" + resources[0].string() + "'\n" +
                "output conflict: compiled file '" + (target / "assets" / "b.yaml").string() +
                "' would replace resource file '" + resources[1].string() + "'");
  EXPECT_EQ(tree(dir.path()), before);
  EXPECT_EQ(read_file(target / "assets" / "a.yaml"), "a resource");
  EXPECT_EQ(read_file(target / "assets" / "b.yaml"), "what the resource link leads to");
}

// A resource file at the name of an asset that the previous graph named and the project no
// longer has is the user's now: it stays.
TEST(WriteOutput, NeverRemovesAResourceFile) {
  test_support::TempDir dir;
  dir.write("graph.json", graph_of({"moved"}));
  const fs::path resource = dir.write("assets/moved.yaml", "a resource");
  ASSERT_TRUE(write_output(with_names({"a"}), dir.path(), std::vector<fs::path>{resource}));
  EXPECT_EQ(read_file(resource), "a resource");
}

TEST(WriteOutput, RefusesNamesThatAreNoFileNamesBeforeWritingAnything) {
  test_support::TempDir dir;
  dir.write("graph.json", "previous");
  auto written = write_output(with_names({"ok", "../escape", "a/b", "..", "fine"}), dir.path(), {});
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
  dir.write("graph.json", graph_of({"stale"}));
  dir.write("assets/b.yaml/blocker", "a directory where b's file goes");
  dir.write("assets/stale.yaml", "old");
  auto written = write_output(with_names({"a", "b", "c"}), dir.path(), {});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(),
            "failed to read assets directory: Is a directory (os error 21)");
  EXPECT_EQ(tree(dir.path()),
            (std::vector<std::string>{"assets/", "assets/a.yaml", "assets/b.yaml/",
                                      "assets/b.yaml/blocker", "assets/stale.yaml", "graph.json"}));
  EXPECT_EQ(read_file(dir.path() / "graph.json"), graph_of({"stale"}));
}

// The same when the files are many enough to be written on several threads: every file before
// the failed one is in place, none after it, and no temporary file is left.
TEST(WriteOutput, StopsAtTheFirstFailedWriteOfManyFiles) {
  test_support::TempDir dir;
  dir.write("graph.json", graph_of({"stale"}));
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back(fmt::format("a{:03}", i));
  dir.write("assets/a120.yaml/blocker", "a directory where a120's file goes");
  auto written = write_output(with_names(names), dir.path(), {});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(),
            "failed to read assets directory: Is a directory (os error 21)");
  std::vector<std::string> expected = {"assets/"};
  for (int i = 0; i < 120; ++i) expected.push_back(fmt::format("assets/a{:03}.yaml", i));
  expected.push_back("assets/a120.yaml/");
  expected.push_back("assets/a120.yaml/blocker");
  expected.push_back("graph.json");
  EXPECT_EQ(tree(dir.path()), expected);
  EXPECT_EQ(read_file(dir.path() / "graph.json"), graph_of({"stale"}));
}

TEST(WriteOutput, ReportsATargetThatCannotHoldTheAssetsDirectory) {
  test_support::TempDir dir;
  dir.write("target", "a file");
  auto written = write_output(with_names({"a"}), dir.path() / "target", {});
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
  auto written = write_output(with_names({"a"}), dir.path().native() + std::string("\0x", 2), {});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(),
            "failed to read assets directory: path contains a NUL character");
  EXPECT_EQ(tree(dir.path()),
            (std::vector<std::string>{"assets/", "assets/old.yaml", "graph.json"}));
  EXPECT_EQ(read_file(dir.path() / "graph.json"), "previous");
}

}  // namespace
}  // namespace vesk::runtime::compile::output
