/*
 * Writes Connection documents into a temporary directory, loads them with load_resources and asks
 * resolve_export_connection for one by name. Success is judged by the path of the DuckDB
 * connection that comes back, failure by the error text.
 */
#include "runtime/log_export/export_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/compile/load.h"
#include "runtime/warehouse/duckdb/duckdb_connection.h"
#include "support/temp_dir.h"

namespace vesk::runtime::log_export {
namespace {

using namespace std::chrono_literals;

// `extra` lands directly after the path line, so it has to bring its own two-space indent to stay
// under spec, and its own newline.
std::string duckdb_connection(const std::string& name, const std::string& path,
                              const std::string& extra = "") {
  return "apiVersion: vesk.dev/v1alpha1\nkind: Connection\nmetadata:\n  name: " + name +
         "\nspec:\n  type: duckdb\n  path: " + path + "\n" + extra;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a load error
// the caller goes on with an empty list.
std::vector<kind::VeskKind> load(const test_support::TempDir& dir) {
  auto resources = compile::load_resources(dir.path());
  EXPECT_TRUE(resources) << resources.error().to_string();
  return resources ? std::move(*resources) : std::vector<kind::VeskKind>{};
}

TEST(ResolveExportConnection, OpensTheLastConnectionResourceOfTheName) {
  test_support::TempDir dir;
  dir.write("a.yaml", duckdb_connection("warehouse", "first.duckdb"));
  // Later in load order, and naming an identity that no resource defines: it is not looked up.
  dir.write("b.yaml", duckdb_connection("warehouse", "second.duckdb", "  identity: x\n"));
  dir.write("c.yaml", duckdb_connection("other", "other.duckdb"));
  const auto resources = load(dir);
  auto connection = resolve_export_connection(resources, "warehouse", 1h);
  ASSERT_TRUE(connection) << connection.error().to_string();
  // A null cast means that another kind of connection was opened; the assertion below stops the
  // test before path() is called on it.
  auto* duckdb = dynamic_cast<warehouse::duckdb::DuckDbConnection*>(connection->get());
  ASSERT_NE(duckdb, nullptr);
  EXPECT_EQ(duckdb->path(), "second.duckdb");

  auto unknown = resolve_export_connection(resources, "nowhere", 1h);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(),
            "I/O error: unresolved reference: Connection 'nowhere' not found");
}

TEST(ResolveExportConnection, ConnectionThatDoesNotOpenIsAConnectionError) {
  test_support::TempDir dir;
  // The profiles directory is never created. The document itself still loads, so the error comes
  // from opening the connection and not from load().
  dir.write("a.yaml",
            "apiVersion: vesk.dev/v1alpha1\nkind: Connection\nmetadata:\n  name: warehouse\n"
            "spec:\n  type: dbt\n  profile: shop\n  profilesDir: " +
                (dir.path() / "no-profiles").string() + "\n");
  auto connection = resolve_export_connection(load(dir), "warehouse", 1h);
  ASSERT_FALSE(connection);
  EXPECT_TRUE(connection.error().to_string().starts_with("connection error: "))
      << connection.error().to_string();
}

}  // namespace
}  // namespace vesk::runtime::log_export
