/*
 * Checks how list_dbt_origin_dirs turns a directory of YAML resources into pairs of origin name
 * and project directory, and which error it returns when loading fails. Each test writes its
 * resources into a fresh temporary directory and compares the whole result or the exact message.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "interface/compile/compile_assets.h"
#include "support/temp_dir.h"

namespace vesk::interface::compile {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Opens with a document marker, so that the texts of several calls can be joined into one file.
std::string origin(const std::string& name, const std::string& connection,
                   const std::string& project_dir) {
  return "---\nkind: Origin\napiVersion: vesk.dev/v1alpha1\nmetadata: {name: " + name +
         "}\nspec: {type: DBT, connection: " + connection + ", projectDir: " + project_dir + "}\n";
}

std::string connection(const std::string& name, const std::string& spec) {
  return "---\nkind: Connection\napiVersion: vesk.dev/v1alpha1\nmetadata: {name: " + name +
         "}\nspec: " + spec + "\n";
}

TEST(ListOriginDirs, ListsProjectDirectoriesInLoadOrder) {
  test_support::TempDir dir;
  // Written before a.yaml, so the expected order cannot come from the order of writing; the two
  // documents in this file keep their own order.
  dir.write("b/origins.yaml", origin("second", "c", "dbt/two") + origin("third", "c", "dbt/3"));
  dir.write("a.yaml", origin("first", "c", "dbt/one"));
  dir.write("c.yaml", connection("c", "{type: dbt, profile: p}"));
  EXPECT_EQ(list_dbt_origin_dirs(dir.path()),
            (Pairs{{"first", "dbt/one"}, {"second", "dbt/two"}, {"third", "dbt/3"}}));

  // A directory without files is a success with no pairs, unlike a missing one.
  test_support::TempDir empty;
  EXPECT_EQ(list_dbt_origin_dirs(empty.path()), Pairs{});
}

TEST(ListOriginDirs, ReturnsTheLoadError) {
  test_support::TempDir dir;
  // Lowercase dbt is accepted as the type of the Connection in the test above, but not for an
  // Origin.
  dir.write("bad.yaml",
            "---\nkind: Origin\napiVersion: vesk.dev/v1alpha1\nmetadata: {name: o}\n"
            "spec: {type: dbt, connection: c, projectDir: p}\n");
  auto dirs = list_dbt_origin_dirs(dir.path());
  ASSERT_FALSE(dirs.has_value());
  EXPECT_EQ(dirs.error().to_string(),
            "failed to parse YAML: unknown variant `dbt`, expected `DBT`");

  auto missing = list_dbt_origin_dirs(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(),
            "failed to read assets directory: assets directory not found: " +
                (dir.path() / "missing").string());
}

}  // namespace
}  // namespace vesk::interface::compile
