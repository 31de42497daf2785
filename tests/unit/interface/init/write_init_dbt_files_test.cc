/*
 * Exercises write_init_dbt_files, which reads the dbt_project.yml of each entry and writes
 * connection.yaml and origin.yaml into the resources directory. The Workspace fixture supplies
 * that directory and the projects, and two helpers build the expected YAML documents. The tests
 * settle the names and quoting used, which existing files are respected, and that a failure while
 * gathering input leaves nothing written. The returned InitDbtFiles holds a path for each file
 * written and nullopt for the others.
 */
#include "interface/init/write_init_dbt_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::interface::init {
namespace {

namespace fs = std::filesystem;
using test_support::dir_entries;
using test_support::read_file;
using test_support::TempDir;

// A workspace with a resources directory and dbt projects beside it.
class Workspace {
 public:
  // The directory has to be made here because the function under test does not create it. dir_ is
  // ready by now although it is declared last, since members are initialised before the
  // constructor body runs.
  Workspace() { fs::create_directories(resources()); }

  fs::path base() const { return dir_.path() / "base"; }
  fs::path resources() const { return base() / "resources"; }
  // A dbt project directory holding `text` as its "dbt_project.yml"; its path as text.
  std::string project(const std::string& name, const std::string& text) const {
    dir_.write(name + "/dbt_project.yml", text);
    return (dir_.path() / name).string();
  }
  // Nothing is created: the path only has the same form as one from project(), so a test can name
  // a project that does not exist.
  std::string missing_project(const std::string& name) const {
    return (dir_.path() / name).string();
  }

 private:
  TempDir dir_;
};

std::string connection_doc(const std::string& name, const std::string& profile,
                           const std::string& target_line = "") {
  // The name and the profile go in as given, so a caller passes them already quoted the way the
  // YAML should show them. target_line is a complete line with indentation and newline, or empty
  // when the entry has no target.
  return "apiVersion: vesk.dev/v1alpha1\nkind: Connection\nmetadata:\n  name: " + name +
         "\nspec:\n  type: dbt\n  profile: " + profile + "\n" + target_line;
}

std::string origin_doc(const std::string& name, const std::string& connection,
                       const std::string& project_dir) {
  // The type is upper case here but lower case in a connection document. The comparison is exact,
  // so the difference matters.
  return "apiVersion: vesk.dev/v1alpha1\nkind: Origin\nmetadata:\n  name: " + name +
         "\nspec:\n  type: DBT\n  connection: " + connection + "\n  projectDir: " + project_dir +
         "\n";
}

// The first two entries share profile and target, hence the name "analytics-dev", and yield one
// connection between them. Origins are not merged: "shop" appears twice, once per connection, in
// the order of the entries.
TEST(WriteInitDbtFiles, OneConnectionPerNameAndOneOriginPerEntry) {
  Workspace ws;
  const std::string shop = ws.project("shop", "name: shop\nversion: '1.0'\n");
  const std::string finance = ws.project("finance", "name: finance\n");
  const std::vector<DbtProjectEntry> entries = {
      {shop, "analytics", "dev"}, {finance, "analytics", "dev"}, {shop, "warehouse", std::nullopt}};

  auto files = write_init_dbt_files(ws.base(), entries);
  ASSERT_TRUE(files) << files.error().to_string();
  EXPECT_EQ(*files,
            (InitDbtFiles{ws.resources() / "connection.yaml", ws.resources() / "origin.yaml"}));
  EXPECT_EQ(read_file(ws.resources() / "connection.yaml"),
            connection_doc("analytics-dev", "analytics", "  target: dev\n") + "---\n" +
                connection_doc("warehouse", "warehouse"));
  EXPECT_EQ(read_file(ws.resources() / "origin.yaml"),
            origin_doc("shop", "analytics-dev", shop) + "---\n" +
                origin_doc("finance", "analytics-dev", finance) + "---\n" +
                origin_doc("shop", "warehouse", shop));
  // The paths are spliced into the expected JSON unescaped, which holds as long as the temporary
  // path has no quote, backslash or control character.
  EXPECT_EQ(to_json(*files).dump(),
            R"({"connectionPath":")" + (ws.resources() / "connection.yaml").string() +
                R"(","originPath":")" + (ws.resources() / "origin.yaml").string() + R"("})");
}

// Anything but text at the top level falls back to "my-dbt-project", and that is no error, not
// even for an empty file. A core !!str tag turns 5 into text, while under a custom tag the same 5
// still counts as a number. Text that looks like a number is written as '5' so that it reads back
// as text.
TEST(WriteInitDbtFiles, ProjectNameIsTheTopLevelNameWhenItIsText) {
  struct Row {
    const char* name;
    const char* text;
    const char* project_name;
  };
  const Row rows[] = {
      {"text", "name: shop\n", "shop"},
      {"quoted_number", "name: '5'\n", "'5'"},
      {"core_tagged_text", "name: !!str 5\n", "'5'"},
      // A tag of another program's: the value counts by its content.
      {"custom_tagged_text", "name: !custom tagged\n", "tagged"},
      {"custom_tagged_number", "name: !custom 5\n", "my-dbt-project"},
      {"custom_tagged_map", "!project\nname: !custom shop\n", "shop"},
      {"number", "name: 5\n", "my-dbt-project"},
      {"null", "name:\n", "my-dbt-project"},
      {"nested", "project:\n  name: shop\n", "my-dbt-project"},
      {"list", "- name: shop\n", "my-dbt-project"},
      {"empty_file", "", "my-dbt-project"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Workspace ws;
    const std::string project = ws.project("p", row.text);
    // The empty braces in third place stand for no target, so the connection is named after the
    // profile alone, "p".
    auto files = write_init_dbt_files(ws.base(), std::vector<DbtProjectEntry>{{project, "p", {}}});
    ASSERT_TRUE(files) << files.error().to_string();
    EXPECT_EQ(read_file(ws.resources() / "origin.yaml"),
              origin_doc(row.project_name, "p", project));
  }
}

// Values that would end a key early, start a comment, an anchor, an alias or another key or
// document keep one line each and read back as the text given.
TEST(WriteInitDbtFiles, ValuesAreQuotedWhereTheyWouldReadOtherwise) {
  Workspace ws;
  const std::string project = ws.project("p", "name: \"shop #1\"\n");
  // The connection name is joined first and quoted afterwards as one value: "a: b" and "dev #
  // main" become 'a: b-dev # main'. Single quotes serve for text on one line. The second target
  // contains a newline, so it and the name made from it need double quotes, where the break can be
  // written as \n.
  const std::vector<DbtProjectEntry> entries = {{project, "a: b", "dev # main"},
                                                {project, "&anchor", "*alias\nkind: Asset"}};
  ASSERT_TRUE(write_init_dbt_files(ws.base(), entries));
  EXPECT_EQ(read_file(ws.resources() / "connection.yaml"),
            connection_doc("'a: b-dev # main'", "'a: b'", "  target: 'dev # main'\n") + "---\n" +
                connection_doc("\"&anchor-*alias\\nkind: Asset\"", "'&anchor'",
                               "  target: \"*alias\\nkind: Asset\"\n"));
  EXPECT_EQ(read_file(ws.resources() / "origin.yaml"),
            origin_doc("'shop #1'", "'a: b-dev # main'", project) + "---\n" +
                origin_doc("'shop #1'", "\"&anchor-*alias\\nkind: Asset\"", project));
}

// An existing origin.yaml ends the work early with success, and no connection.yaml is written
// either. That row also names a project that is missing, so its success shows that the check comes
// before the projects are read. The other rows fail on the second entry.
TEST(WriteInitDbtFiles, WritesNothingWhenItCannotWriteEverything) {
  struct Row {
    const char* name;
    bool origin_exists;
    const char* project_text;  // nullptr: no dbt_project.yml
    const char* error;         // "" when the call succeeds with nothing written
  };
  const Row rows[] = {
      {"origin_file_exists", true, nullptr, ""},
      {"missing_project_file", false, nullptr, "dbt_project.yml not found in {dir}"},
      {"unparsable_project_file", false, "name: [shop\n",
       "failed to parse dbt_project.yml: did not find expected ',' or ']' at line 2 column 1, "
       "while parsing a flow sequence at line 1 column 7"},
      {"two_documents", false, "name: a\n---\nname: b\n",
       "failed to parse dbt_project.yml: expected a single document, found more than one at line "
       "3 column 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Workspace ws;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the call below reads the directory.
    if (row.origin_exists) std::ofstream(ws.resources() / "origin.yaml") << "mine\n";
    const std::string good = ws.project("good", "name: good\n");
    const std::string bad =
        row.project_text ? ws.project("bad", row.project_text) : ws.missing_project("bad");
    // The good entry comes first on purpose. Output written entry by entry would already be on
    // disk when the bad one fails.
    const std::vector<DbtProjectEntry> entries = {{good, "p", {}}, {bad, "q", {}}};
    auto files = write_init_dbt_files(ws.base(), entries);
    if (*row.error == '\0') {
      ASSERT_TRUE(files) << files.error().to_string();
      // Success with both paths unset is how the caller learns that nothing was written.
      EXPECT_EQ(*files, InitDbtFiles{});
      EXPECT_EQ(read_file(ws.resources() / "origin.yaml"), "mine\n");
    } else {
      ASSERT_FALSE(files);
      std::string expected = row.error;
      // The project's path is known only at run time, and 5 is the length of "{dir}".
      if (auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, bad);
      EXPECT_EQ(files.error().to_string(), expected);
    }
    // Checked on both branches: the directory holds just what it held before the call.
    EXPECT_EQ(dir_entries(ws.resources()), row.origin_exists
                                               ? std::vector<std::string>{"origin.yaml"}
                                               : std::vector<std::string>{});
  }
}

// The file system would stop reading the path at the NUL and find the project before it.
TEST(WriteInitDbtFiles, ProjectDirectoryWithANulNamesNoProject) {
  Workspace ws;
  const std::string shop = ws.project("shop", "name: shop\n");
  // The NUL is added as a string of length one. Inside a literal it would end the text for
  // operator+, and "/elsewhere" would be lost.
  const std::string with_nul = shop + std::string(1, '\0') + "/elsewhere";
  auto files = write_init_dbt_files(ws.base(), std::vector<DbtProjectEntry>{{with_nul, "p", {}}});
  ASSERT_FALSE(files);
  // The message carries the whole text, NUL and tail included, since std::string compares by
  // length and not up to the first NUL.
  EXPECT_EQ(files.error().to_string(), "dbt_project.yml not found in " + with_nul);
  EXPECT_EQ(dir_entries(ws.resources()), std::vector<std::string>{});
}

// An empty list does not even leave empty files, and the unset paths appear in the JSON as null
// rather than being left out.
TEST(WriteInitDbtFiles, NoEntriesWriteNothing) {
  Workspace ws;
  auto files = write_init_dbt_files(ws.base(), {});
  ASSERT_TRUE(files);
  EXPECT_EQ(to_json(*files).dump(), R"({"connectionPath":null,"originPath":null})");
  EXPECT_EQ(dir_entries(ws.resources()), std::vector<std::string>{});
}

// The two files are treated differently. An existing connection.yaml is merely skipped and the
// origins are still written, whereas an existing origin.yaml stops everything.
TEST(WriteInitDbtFiles, ExistingConnectionFileIsKept) {
  Workspace ws;
  std::ofstream(ws.resources() / "connection.yaml") << "mine\n";
  const std::string shop = ws.project("shop", "name: shop\n");
  auto files = write_init_dbt_files(ws.base(), std::vector<DbtProjectEntry>{{shop, "p", {}}});
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (InitDbtFiles{std::nullopt, ws.resources() / "origin.yaml"}));
  EXPECT_EQ(read_file(ws.resources() / "connection.yaml"), "mine\n");
  EXPECT_EQ(read_file(ws.resources() / "origin.yaml"), origin_doc("shop", "p", shop));
}

TEST(WriteInitDbtFiles, MissingResourcesDirectoryFailsTheFirstWrite) {
  Workspace ws;
  // remove() takes away an empty directory only, which suffices because nothing has been written
  // yet.
  fs::remove(ws.resources());
  const std::string shop = ws.project("shop", "name: shop\n");
  auto files = write_init_dbt_files(ws.base(), std::vector<DbtProjectEntry>{{shop, "p", {}}});
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().to_string(), "I/O error: No such file or directory (os error 2)");
  // The failed write must not have created the directory on its own.
  EXPECT_FALSE(fs::exists(ws.base() / "resources"));
}

}  // namespace
}  // namespace vesk::interface::init
