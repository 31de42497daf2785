#include "runtime/compile/load.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace vesk::runtime::compile {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::string identity(const std::string& name) {
  return "kind: Identity\napiVersion: vesk.dev/v1alpha1\nmetadata:\n  name: " + name +
         "\nspec: {type: env, env: {A: b}}\n";
}

std::vector<std::string> names_of(const std::vector<kind::VeskKind>& kinds) {
  std::vector<std::string> names;
  for (const kind::VeskKind& k : kinds) names.push_back(k.name());
  return names;
}

// Names of the loaded resources in load order, or the error's text.
std::string load(const fs::path& dir) {
  auto kinds = load_resources(dir);
  if (!kinds) return "error: " + kinds.error().to_string();
  std::string joined;
  for (const std::string& name : names_of(*kinds)) joined += (joined.empty() ? "" : ",") + name;
  return joined;
}

TEST(LoadResources, WalksDepthFirstInByteOrderOfNames) {
  TempDir dir;
  dir.write("b.yaml", identity("b"));
  dir.write("a.yml", identity("a-yml"));
  dir.write("A.yaml", identity("A") + "---\n" + identity("A2"));
  dir.write("c/z.yaml", identity("c-z"));
  dir.write("c/deeper/y.yml", identity("c-deeper-y"));
  dir.write("c/x.yaml", identity("c-x"));
  dir.write("d.yaml", identity("d"));
  dir.write("b.yaml.yaml", identity("b-suffix"));
  dir.write(".hidden.yaml", identity("hidden"));
  dir.write(".dot/in.yaml", identity("dot-dir"));
  dir.write("dir.yaml/inner.yaml", identity("dir-named-yaml"));
  // Not resource files: other extensions and cases, no extension at all.
  dir.write(".yaml", "not: read");
  dir.write(".yml", "not: read");
  dir.write("upper.YAML", "not: read");
  dir.write("mixed.Yml", "not: read");
  dir.write("data.json", "not: read");
  dir.write("yaml", "not: read");
  dir.write("notes.yaml.txt", "not: read");

  EXPECT_EQ(load(dir.path()),
            "dot-dir,hidden,A,A2,a-yml,b,b-suffix,c-deeper-y,c-x,c-z,d,dir-named-yaml");
}

TEST(LoadResources, AnswersTheFilesReadInLoadOrder) {
  TempDir dir;
  dir.write("b.yaml", identity("b"));
  dir.write("a/c.yml", identity("c") + "---\n" + identity("d"));
  dir.write("notes.txt", "not read");
  auto loaded = load_resources_and_files(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(names_of(loaded->resources), (std::vector<std::string>{"c", "d", "b"}));
  EXPECT_EQ(loaded->files,
            (std::vector<fs::path>{dir.path() / "a" / "c.yml", dir.path() / "b.yaml"}));
}

TEST(LoadResources, EmptyDirectoryLoadsNothing) {
  TempDir dir;
  fs::create_directory(dir.path() / "empty");
  auto kinds = load_resources(dir.path());
  ASSERT_TRUE(kinds) << kinds.error().to_string();
  EXPECT_TRUE(kinds->empty());
}

TEST(LoadResources, WalksALinkedDirectoryOnceAndReadsLinkedFilesAgain) {
  TempDir dir;
  const fs::path root = dir.path() / "resources";
  dir.write("resources/a.yaml", identity("a"));
  dir.write("resources/shared/s.yaml", identity("s"));
  dir.write("outside/o.yaml", identity("o"));
  fs::create_directory_symlink(root, root / "b-loop");              // back to the root
  fs::create_directory_symlink(root / "shared", root / "c-again");  // same directory twice
  fs::create_directory_symlink(dir.path() / "outside", root / "d-out");
  fs::create_symlink(root / "a.yaml", root / "e-link.yaml");  // one file under two names

  // The root itself was walked first, so the link back to it adds nothing; "c-again" comes first
  // in name order, so "shared" is the one skipped.
  EXPECT_EQ(load(root), "a,s,o,a");
  // Through a relative path and a link to the root the result is the same.
  fs::create_directory_symlink(root, dir.path() / "root-link");
  EXPECT_EQ(load(dir.path() / "root-link"), "a,s,o,a");
}

TEST(LoadResources, ReportsEachBadFileFirstErrorInLoadOrder) {
  TempDir dir;
  dir.write("a.yaml", identity("good"));
  dir.write("b.yaml", identity("''") + "---\nkind: Nope\n");
  EXPECT_EQ(load(dir.path()),
            "error: invalid spec for kind Identity: metadata.name must not be empty");
  auto one = load_resources(dir.path());
  ASSERT_FALSE(one);
  EXPECT_TRUE(std::holds_alternative<CompileError::Parse>(one.error().variant));

  dir.write("sub/c.yml", "kind: Sync\n");
  dir.write("d.yaml", identity("also-good"));
  auto two = load_resources(dir.path());
  ASSERT_FALSE(two);
  ASSERT_TRUE(std::holds_alternative<CompileError::Multiple>(two.error().variant));
  EXPECT_EQ(two.error().to_string(),
            "invalid spec for kind Identity: metadata.name must not be empty\n"
            "failed to parse YAML: missing field `apiVersion`");
}

TEST(LoadResources, ReadFailuresEndTheLoad) {
  const std::string nope =
      "failed to parse YAML: unknown variant `Nope`, expected one of `Connection`, `Asset`, "
      "`Conditions`, `Sync`, `Origin`, `Identity`";
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> add_third_file;
    std::string error;  // {dir} stands for the directory
  };
  const Row rows[] = {
      {"not_utf8",
       [](const fs::path& root) {
         std::ofstream(root / "c.yaml", std::ios::binary) << "a: caf\xe9\n";
       },
       "failed to read assets directory: file is not valid UTF-8: {dir}/c.yaml"},
      {"dangling_link",
       [](const fs::path& root) { fs::create_symlink(root / "missing", root / "c.yaml"); },
       "failed to read assets directory: No such file or directory (os error 2)"},
      // Never opened: a FIFO would block the load for good, /dev/zero fill the memory.
      {"fifo", [](const fs::path& root) { ::mkfifo((root / "c.yaml").c_str(), 0600); },
       "failed to read assets directory: not a regular file: {dir}/c.yaml"},
      {"link_to_a_device",
       [](const fs::path& root) { fs::create_symlink("/dev/zero", root / "c.yml"); },
       "failed to read assets directory: not a regular file: {dir}/c.yml"},
      // Without a resource extension a dangling link is skipped, and the parse errors stand.
      {"dangling_other",
       [](const fs::path& root) { fs::create_symlink(root / "missing", root / "c.txt"); },
       nope + "\n" + nope},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path root = dir.path() / row.name;
    // Parse errors met before the failing file are dropped with the load.
    dir.write(std::string(row.name) + "/a.yaml", "kind: Nope\n");
    dir.write(std::string(row.name) + "/b.yaml", "kind: Nope\n");
    row.add_third_file(root);
    auto kinds = load_resources(root);
    ASSERT_FALSE(kinds);
    std::string text = kinds.error().to_string();
    if (auto at = text.find(root.string()); at != std::string::npos) {
      text.replace(at, root.string().size(), "{dir}");
    }
    EXPECT_EQ(text, row.error);
  }
}

// A walk that ends at a directory it cannot list has met some files: its failure is the load's
// error alone, whatever those files held, as is a file that cannot be read.
TEST(LoadResources, AFailedWalkIsTheLoadsErrorAlone) {
  const std::string nope =
      "failed to parse YAML: unknown variant `Nope`, expected one of `Connection`, `Asset`, "
      "`Conditions`, `Sync`, `Origin`, `Identity`";
  const std::string unlisted = "failed to read assets directory: Permission denied (os error 13)";
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, text
    std::string error;                                       // {dir} stands for the directory
  };
  const Row rows[] = {
      {"two_bad_files",
       {{"a.yaml", "kind: Nope\n"}, {"b.yaml", identity("b")}, {"c.yml", "kind: Nope\n"}},
       unlisted},
      {"one_bad_file", {{"a.yaml", identity("a")}, {"b.yaml", "kind: Nope\n"}}, unlisted},
      {"no_bad_file", {{"a.yaml", identity("a")}}, unlisted},
      {"a_file_that_cannot_be_read",
       {{"a.yaml", "kind: Nope\n"}, {"b.yaml", "a: caf\xe9\n"}},
       "failed to read assets directory: file is not valid UTF-8: {dir}/b.yaml"},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path root = dir.path() / row.name;
    for (const auto& [name, text] : row.files) dir.write(std::string(row.name) + "/" + name, text);
    auto walk = walk_resources(root);
    ASSERT_TRUE(walk) << walk.error().to_string();
    ASSERT_TRUE(walk->walked);
    // As the walk answers when it cannot list a directory after these files.
    walk->walked =
        std::unexpected(CompileError::io(std::make_error_code(std::errc::permission_denied)));
    auto loaded = read_resources(std::move(*walk));
    ASSERT_FALSE(loaded);
    std::string text = loaded.error().to_string();
    if (auto at = text.find(root.string()); at != std::string::npos) {
      text.replace(at, root.string().size(), "{dir}");
    }
    EXPECT_EQ(text, row.error);
  }
}

// Many files are read on several threads; the outcome is still that of a load in order.
TEST(LoadResources, ManyFilesKeepTheOutcomeOfALoadInOrder) {
  TempDir dir;
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    const std::string name = fmt::format("f{:02}", i);
    dir.write(name + ".yaml", identity(name + "a") + "---\n" + identity(name + "b"));
    expected += (expected.empty() ? "" : ",") + name + "a," + name + "b";
  }
  EXPECT_EQ(load(dir.path()), expected);

  dir.write("f03.yaml", "kind: Nope\n");
  dir.write("f30.yaml", identity("''"));
  EXPECT_EQ(load(dir.path()),
            "error: failed to parse YAML: unknown variant `Nope`, expected one of `Connection`, "
            "`Asset`, `Conditions`, `Sync`, `Origin`, `Identity`\n"
            "invalid spec for kind Identity: metadata.name must not be empty");

  // The first file that cannot be read, in load order, is the error whatever else failed.
  std::ofstream(dir.path() / "f21.yaml", std::ios::binary) << "a: caf\xe9\n";
  std::ofstream(dir.path() / "f12.yaml", std::ios::binary) << "a: caf\xe9\n";
  EXPECT_EQ(load(dir.path()), "error: failed to read assets directory: file is not valid UTF-8: " +
                                  (dir.path() / "f12.yaml").string());
}

TEST(LoadResources, NamesAMissingDirectoryAsGiven) {
  TempDir dir;
  const fs::path relative = fs::relative(dir.path() / "no" / "such", fs::current_path());
  auto missing = load_resources(relative);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "failed to read assets directory: assets directory not found: " + relative.string());
  const auto* io = std::get_if<CompileError::Io>(&missing.error().variant);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->code, std::errc::no_such_file_or_directory);

  // A dangling link is missing too; a regular file passes that test and fails to be listed.
  fs::create_symlink(dir.path() / "gone", dir.path() / "link");
  EXPECT_EQ(load(dir.path() / "link"),
            "error: failed to read assets directory: assets directory not found: " +
                (dir.path() / "link").string());
  const fs::path file = dir.write("file.yaml", identity("f"));
  EXPECT_EQ(load(file), "error: failed to read assets directory: Not a directory (os error 20)");
}

// Cut short at the NUL the path would name the directory before it, whose entries would then all
// pass for that directory again: the load must not come back as an empty project.
TEST(LoadResources, RefusesADirectoryHoldingANul) {
  TempDir dir;
  dir.write("a.yaml", identity("a"));
  for (const std::string suffix : {std::string("\0junk", 5), std::string("\0", 1)}) {
    SCOPED_TRACE(suffix.size());
    auto loaded = load_resources(dir.path().native() + suffix);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().to_string(),
              "failed to read assets directory: path contains a NUL character");
    const auto* io = std::get_if<CompileError::Io>(&loaded.error().variant);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->code, std::errc::invalid_argument);
  }
}

}  // namespace
}  // namespace vesk::runtime::compile
