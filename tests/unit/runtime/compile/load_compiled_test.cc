/*
 * Covers getting compiled assets out of a target directory that holds graph.json and
 * assets/<name>.yaml. Names come first: without selectors or excludes they are listed from the
 * files, otherwise they are chosen from the graph's nodes. The chosen files are then read, and one
 * failure fails the whole call. The helpers names and files flatten a result or its error into one
 * string so that tables can compare either. The last test compares this route with
 * compiled_asset_files, which works from a compilation's output.
 */
#include "runtime/compile/load_compiled.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/compile/compile.h"
#include "support/resource_text.h"
#include "support/temp_dir.h"

namespace vesk::runtime::compile {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// a -> b -> c; b is labelled tier=gold. "stale" has a compiled file but no node.
constexpr const char* graph_text = R"({
  "nodes": [
    {"name": "a", "kind": "Asset"},
    {"name": "b", "kind": "Asset", "labels": {"tier": "gold"}},
    {"name": "c", "kind": "Asset"}
  ],
  "edges": [{"from": "a", "to": "b"}, {"from": "b", "to": "c"}]
})";

void write_target(const TempDir& dir) {
  dir.write("graph.json", graph_text);
  // Only the first six names count as compiled files. "x.y.yaml" loses just its last extension and
  // gives "x.y", ".yaml" has no extension in std::filesystem terms, and the name with byte 0xff is
  // not UTF-8. Having both "b.yaml" and "B.yaml" needs a case-sensitive file system.
  for (const char* file : {"a.yaml", "b.yaml", "c.yaml", "stale.yaml", "B.yaml", "x.y.yaml",
                           ".yaml", "d.yml", "e.YAML", "f.yaml.bak", "g\xff.yaml"}) {
    dir.write(fmt::format("assets/{}", file), "apiVersion: x\n");
  }
}

// Gives the names joined by blanks, or the error text in their place.
std::string names(const fs::path& target, const std::vector<std::string>& selectors,
                  const std::vector<std::string>& excludes) {
  auto result = resolve_compiled_asset_names(target, selectors, excludes);
  if (!result) return result.error().to_string();
  return fmt::format("{}", fmt::join(*result, " "));
}

TEST(ResolveCompiledAssetNames, ListsFilesOrSelectsFromTheGraph) {
  struct Row {
    const char* name;
    std::vector<std::string> selectors;
    std::vector<std::string> excludes;
    const char* names;
  };
  // "1+label:tier=gold" finds b by its label and goes one step upstream, giving a and b. With
  // excludes alone the start is the graph's nodes a, b and c, so "stale", "B" and "x.y" do not
  // show up although their files exist. For the same reason selecting "stale" fails.
  const Row rows[] = {
      // Every compiled file, known to the graph or not; only the extension "yaml" counts.
      {"no_selectors_lists_files", {}, {}, "B a b c stale x.y"},
      {"selector", {"b+"}, {}, "b c"},
      {"label_and_depth", {"1+label:tier=gold"}, {}, "a b"},
      {"exclude_alone_starts_from_the_graph", {}, {"a"}, "b c"},
      {"not_found",
       {"stale"},
       {},
       "unresolved reference: asset 'asset 'stale' not found in graph' not found"},
      {"label_not_found",
       {"label:tier=silver"},
       {},
       "unresolved reference: asset 'asset 'label:tier=silver' not found in graph' not found"},
      {"invalid_selector",
       {},
       {"a,"},
       "unresolved reference: asset 'invalid selector: selector must not contain empty parts' "
       "not found"},
  };
  TempDir dir;
  write_target(dir);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(names(dir.path(), row.selectors, row.excludes), row.names);
  }
}

TEST(ResolveCompiledAssetNames, NeedsGraphFileEvenWhenListing) {
  TempDir dir;
  // The assets directory is there and can be listed, so the error below can come only from the
  // absent graph.json. Its wording is the same as for a missing assets directory.
  dir.write("assets/a.yaml", "");
  auto result = resolve_compiled_asset_names(dir.path(), {}, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "failed to read assets directory: No such file or directory (os error 2)");
}

TEST(ResolveCompiledAssetNames, MissingAssetsDirectory) {
  TempDir dir;
  dir.write("graph.json", graph_text);
  EXPECT_EQ(names(dir.path(), {}, {}),
            "failed to read assets directory: No such file or directory (os error 2)");
  // With a selector the directory is not listed.
  EXPECT_EQ(names(dir.path(), {"a"}, {}), "a");
}

// Listing asks that graph.json exists but does not parse it. Once a selector is given the graph is
// needed, and the eleven characters of the cut-off text put the error at column 11.
TEST(ResolveCompiledAssetNames, BrokenGraphMattersOnlyWhenSelecting) {
  TempDir dir;
  dir.write("graph.json", "{\"nodes\": [");
  dir.write("assets/a.yaml", "");
  EXPECT_EQ(names(dir.path(), {}, {}), "a");
  EXPECT_EQ(names(dir.path(), {"a"}, {}),
            "manifest.json parse error: syntax error while parsing value - unexpected end of "
            "input; expected '[', '{', or a literal at line 1 column 11");
}

// Gives "name=text" for each file, or the error text. The file's own newline is kept, so two files
// read "a=text of a\n b=text of b\n".
std::string files(const fs::path& target, const std::vector<std::string>& selectors,
                  const std::vector<std::string>& excludes) {
  auto result = load_compiled_assets(target, selectors, excludes);
  if (!result) return result.error().to_string();
  std::vector<std::string> parts;
  for (const CompiledAssetFile& file : *result) parts.push_back(file.name + "=" + file.text);
  return fmt::format("{}", fmt::join(parts, " "));
}

TEST(LoadCompiledAssets, ReadsTheFilesOfTheChosenNames) {
  using namespace std::string_literals;
  // a -> b -> c; c has no compiled file, "stale" no node; ".." and "a\0b" hold characters that a
  // file name of "assets" cannot: they can only come from a graph written by hand.
  constexpr const char* graph = R"({
    "nodes": [
      {"name": "a", "kind": "Asset", "labels": {"tier": "gold"}},
      {"name": "b", "kind": "Asset"},
      {"name": "c", "kind": "Asset"},
      {"name": "../outside", "kind": "Asset", "labels": {"up": "1"}},
      {"name": "a\u0000b", "kind": "Asset", "labels": {"nul": "1"}}
    ],
    "edges": [{"from": "a", "to": "b"}, {"from": "b", "to": "c"}]
  })";
  struct Row {
    const char* name;
    std::vector<std::string> selectors;
    std::vector<std::string> excludes;
    // A std::string and not a const char*, because one expected message contains a NUL, at which a
    // C string would end. The s suffix on that literal keeps the characters after it.
    std::string files;
  };
  // In "union_and_exclude" the selectors give a, b and c, and excluding c leaves two names that
  // have files. "node_without_compiled_file" picks c through "b+" without the exclude, and the
  // whole call fails.
  const Row rows[] = {
      // The files present, the graph's nodes or not; a node without a file is not missed here.
      {"no_selectors_reads_every_file",
       {},
       {},
       "a=text of a\n b=text of b\n stale=text of stale\n "
       "stale_with_a_name_longer_than_a_short_string=text of stale_with_a_name_longer_than_a_short_"
       "string\n"},
      {"selector", {"label:tier=gold"}, {}, "a=text of a\n"},
      {"union_and_exclude", {"a", "b+"}, {"c"}, "a=text of a\n b=text of b\n"},
      {"node_without_compiled_file",
       {"b+"},
       {},
       "failed to read assets directory: No such file or directory (os error 2)"},
      {"selection_error",
       {"stale"},
       {},
       "unresolved reference: asset 'asset 'stale' not found in graph' not found"},
      {"name_leaving_the_directory",
       {"label:up"},
       {},
       "failed to read assets directory: invalid filename: ../outside.yaml"},
      {"name_with_nul",
       {"label:nul"},
       {},
       "failed to read assets directory: invalid filename: a\0b.yaml"s},
  };
  TempDir dir;
  dir.write("graph.json", graph);
  for (const char* name : {"a", "b", "stale", "stale_with_a_name_longer_than_a_short_string"}) {
    dir.write(fmt::format("assets/{}.yaml", name), fmt::format("text of {}\n", name));
  }
  // A real file at the place "../outside.yaml" leads to, so the expected error shows that the name
  // itself is refused and not that nothing was found.
  dir.write("outside.yaml", "outside\n");
  // This is the path that "a\0b.yaml" would shrink to if it were cut at the NUL. It also has no
  // extension, so the listing row must leave it out.
  dir.write("assets/a", "not a compiled file\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(files(dir.path(), row.selectors, row.excludes), row.files);
  }
}

TEST(LoadCompiledAssets, OneUnreadableFileFailsTheWholeCall) {
  struct Row {
    const char* name;
    // A plain function pointer, which the lambdas can convert to because they capture nothing. It
    // returns void, as ASSERT_EQ in the "fifo" row requires.
    void (*spoil)(const TempDir& dir);
    std::string error;
  };
  const Row rows[] = {
      {"directory_named_like_a_file",
       [](const TempDir& dir) { fs::create_directories(dir.path() / "assets" / "b.yaml"); },
       "failed to read assets directory: Is a directory (os error 21)"},
      {"not_utf8", [](const TempDir& dir) { dir.write("assets/b.yaml", "name: \xff\n"); },
       "failed to read assets directory: file is not valid UTF-8: "},
      {"fifo",
       [](const TempDir& dir) {
         // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would
         // hang the test instead of failing it.
         ASSERT_EQ(::mkfifo((dir.path() / "assets" / "b.yaml").c_str(), 0600), 0);
       },
       "failed to read assets directory: not a regular file: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // The graph can be empty because no selection is made: the names come from the files.
    dir.write("graph.json", R"({"nodes": [], "edges": []})");
    // The good files sort on either side of b.yaml, so the error has to win over a file before it
    // and one after it.
    dir.write("assets/a.yaml", "a\n");
    dir.write("assets/c.yaml", "c\n");
    row.spoil(dir);
    std::string expected = row.error;
    // Messages that end in ": " go on with the file's path, which is known only once the temporary
    // directory exists. The "Is a directory" message carries no path and stays as it is.
    if (expected.ends_with(": ")) expected += (dir.path() / "assets" / "b.yaml").string();
    EXPECT_EQ(files(dir.path(), {}, {}), expected);
  }
}

// The files are read from the "assets" directory looked up once: where it cannot be, each read
// fails as reading the file by its whole path would.
TEST(LoadCompiledAssets, AssetsDirectoryThatCannotBeLookedUp) {
  struct Row {
    const char* name;
    void (*spoil)(const TempDir& dir);
    std::string error;
  };
  const Row rows[] = {
      {"missing", [](const TempDir&) {},
       "failed to read assets directory: No such file or directory (os error 2)"},
      {"a_file", [](const TempDir& dir) { dir.write("assets", "x"); },
       "failed to read assets directory: Not a directory (os error 20)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    dir.write("graph.json", graph_text);
    row.spoil(dir);
    // The selector keeps the directory from being listed, so the error comes from reading the file
    // and not from the listing.
    EXPECT_EQ(files(dir.path(), {"a"}, {}), row.error);
    // The same lookup without any selection: constructing CompiledFiles reports nothing here, and
    // the failure comes out of read.
    auto direct = CompiledFiles(dir.path()).read("a");
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().to_string(), row.error);
  }
}

TEST(LoadGraph, ReadsGraphFile) {
  TempDir dir;
  dir.write("graph.json", graph_text);
  auto graph = load_graph(dir.path());
  ASSERT_TRUE(graph) << graph.error().to_string();
  ASSERT_EQ(graph->nodes.size(), 3u);
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(graph->nodes[1].labels, (graph::Labels{{"tier", "gold"}}));
  EXPECT_EQ(graph->edges.back(), (graph::GraphEdge{"b", "c"}));
}

TEST(LoadGraph, ReportsUnreadableOrInvalidFile) {
  struct Row {
    const char* name;
    const char* text;  // nullptr: no file
    const char* error;
  };
  // The prefix tells the two stages apart: "failed to read assets directory" when the file cannot
  // be read, "manifest.json parse error" when its text is not a graph. In "not_json" the n could
  // begin null, so the error falls on the second character.
  const Row rows[] = {
      {"missing", nullptr,
       "failed to read assets directory: No such file or directory (os error 2)"},
      {"not_json", "nodes: []",
       "manifest.json parse error: syntax error while parsing value - invalid literal at line 1 "
       "column 2"},
      {"not_a_graph", R"({"nodes": [{"name": "a"}], "edges": []})",
       "manifest.json parse error: missing field `kind` at line 1 column 24"},
      {"empty", "",
       "manifest.json parse error: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal at line 1 column 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // A null text leaves graph.json out, whereas "" creates an empty file, which fails in the
    // parser instead.
    if (row.text != nullptr) dir.write("graph.json", row.text);
    auto graph = load_graph(dir.path());
    ASSERT_FALSE(graph);
    EXPECT_EQ(graph.error().to_string(), row.error);
  }
}

// The encoding is checked before the JSON is parsed, so the bad byte inside a name gives a read
// error with the file's path and not a parse error with a column.
TEST(LoadGraph, TextThatIsNotUtf8IsAnIoError) {
  TempDir dir;
  const fs::path file = dir.write("graph.json", "{\"nodes\": [{\"name\": \"\xff\"}]}");
  auto graph = load_graph(dir.path());
  ASSERT_FALSE(graph);
  EXPECT_EQ(graph.error().to_string(),
            "failed to read assets directory: file is not valid UTF-8: " + file.string());
}

TEST(LoadGraph, GraphFileThatIsADirectory) {
  TempDir dir;
  fs::create_directories(dir.path() / "graph.json");
  auto graph = load_graph(dir.path());
  ASSERT_FALSE(graph);
  EXPECT_EQ(graph.error().to_string(),
            "failed to read assets directory: Is a directory (os error 21)");
}

// A caller that has just compiled takes from the compilation's output the very files it would
// read back from the target, and fails a selection the same way.
TEST(CompiledAssetFiles, AreTheFilesReadBackFromTheTarget) {
  TempDir dir;
  // Upstreams make the edges c -> b -> a, with "lone" unconnected. So "+b" chooses b and c, and
  // "c+" without a chooses the same two from the other side.
  dir.write(
      "resources/r.yaml",
      test_support::project({test_support::asset("a", "{upstreams: [b], connection: wh}"),
                             test_support::asset("b", "{upstreams: [c]}"), test_support::asset("c"),
                             test_support::asset("lone"), test_support::connection("wh")}));
  // One call supplies both sides of the comparison: the files written under "target" and the
  // output kept in memory.
  auto output = compile(dir.path() / "resources", dir.path() / "target");
  ASSERT_TRUE(output) << output.error().to_string();
  struct Row {
    const char* name;
    std::vector<std::string> selectors;
    std::vector<std::string> excludes;
  };
  const Row rows[] = {
      {"everything", {}, {}},
      {"upstreams", {"+b"}, {}},
      {"downstreams_less_one", {"c+"}, {"a"}},
      {"exclude_alone", {}, {"lone"}},
      {"not_found", {"gone"}, {}},
      {"invalid_selector", {}, {"a,"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto read = load_compiled_assets(dir.path() / "target", row.selectors, row.excludes);
    const auto made = compiled_asset_files(*output, row.selectors, row.excludes);
    // Both must succeed or both must fail. Stopping here on a mismatch keeps the branches below
    // from using a value or an error that is not there.
    ASSERT_EQ(made.has_value(), read.has_value());
    if (read) {
      EXPECT_EQ(*made, *read);
    } else {
      EXPECT_EQ(made.error().to_string(), read.error().to_string());
    }
  }
}

}  // namespace
}  // namespace vesk::runtime::compile
