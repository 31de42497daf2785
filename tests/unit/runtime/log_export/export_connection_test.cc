#include "runtime/log_export/export_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "runtime/kind/connection/duckdb/duckdb_connection.h"
#include "support/temp_dir.h"

namespace vesk::runtime::log_export {
namespace {

using namespace std::chrono_literals;

std::string duckdb_connection(const std::string& name, const std::string& path,
                              const std::string& extra = "") {
  return "apiVersion: vesk.dev/v1alpha1\nkind: Connection\nmetadata:\n  name: " + name +
         "\nspec:\n  type: duckdb\n  path: " + path + "\n" + extra;
}

TEST(ResolveExportConnection, OpensTheLastConnectionResourceOfTheName) {
  test_support::TempDir dir;
  dir.write("resources/a.yaml", duckdb_connection("warehouse", "first.duckdb"));
  // Later in load order, and naming an identity that no resource defines: it is not looked up.
  dir.write("resources/b.yaml", duckdb_connection("warehouse", "second.duckdb", "  identity: x\n"));
  dir.write("resources/c.yaml", duckdb_connection("other", "other.duckdb"));
  auto connection = resolve_export_connection(dir.path() / "resources", "warehouse", 1h);
  ASSERT_TRUE(connection) << connection.error().to_string();
  auto* duckdb = dynamic_cast<kind::connection::duckdb::DuckDbConnection*>(connection->get());
  ASSERT_NE(duckdb, nullptr);
  EXPECT_EQ(duckdb->path(), "second.duckdb");
}

TEST(ResolveExportConnection, FailuresOfTheResourcesAreIoErrors) {
  test_support::TempDir dir;
  dir.write("resources/a.yaml", duckdb_connection("warehouse", "w.duckdb"));
  dir.write("broken/a.yaml", "kind: [\n");
  struct Row {
    const char* name;
    std::string resources;
    const char* connection;
    std::string error;
  };
  const Row rows[] = {
      {"unknown_name", "resources", "nowhere",
       "I/O error: unresolved reference: Connection 'nowhere' not found"},
      {"missing_directory", "absent", "warehouse",
       "I/O error: failed to read assets directory: assets directory not found: " +
           (dir.path() / "absent").string()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto connection = resolve_export_connection(dir.path() / row.resources, row.connection, 1h);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().to_string(), row.error);
  }
  auto broken = resolve_export_connection(dir.path() / "broken", "warehouse", 1h);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().to_string().starts_with("I/O error: ")) << broken.error().to_string();
}

TEST(ResolveExportConnection, ConnectionThatDoesNotOpenIsAConnectionError) {
  test_support::TempDir dir;
  dir.write("resources/a.yaml",
            "apiVersion: vesk.dev/v1alpha1\nkind: Connection\nmetadata:\n  name: warehouse\n"
            "spec:\n  type: dbt\n  profile: shop\n  profilesDir: " +
                (dir.path() / "no-profiles").string() + "\n");
  auto connection = resolve_export_connection(dir.path() / "resources", "warehouse", 1h);
  ASSERT_FALSE(connection);
  EXPECT_TRUE(connection.error().to_string().starts_with("connection error: "))
      << connection.error().to_string();
}

}  // namespace
}  // namespace vesk::runtime::log_export
