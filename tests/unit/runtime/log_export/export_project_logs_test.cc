#include "runtime/log_export/export_project_logs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "support/temp_dir.h"

namespace vesk::runtime::log_export {
namespace {

namespace fs = std::filesystem;

// The export's callers tell the two failures of its set-up apart by the error's kind alone: a log
// store that does not open is Log, a connection that does not resolve never is.
TEST(ExportProjectLogs, StoreAndConnectionFailuresAreToldApartByTheirKind) {
  test_support::TempDir dir;
  dir.write("resources/a.yaml",
            "apiVersion: vesk.dev/v1alpha1\nkind: Connection\nmetadata:\n  name: warehouse\n"
            "spec:\n  type: duckdb\n  path: " +
                (dir.path() / "w.duckdb").string() + "\n");
  config::VeskConfig config;
  config.export_config = config::ExportConfig{.connection = "warehouse", .dataset = "logs"};

  config.vesk_dir = dir.path() / "absent";
  auto no_store = export_project_logs(dir.path() / "resources", config, {}, nullptr, {});
  ASSERT_FALSE(no_store);
  EXPECT_TRUE(std::holds_alternative<ExportError::Log>(no_store.error().variant))
      << no_store.error().to_string();
  EXPECT_FALSE(fs::exists(dir.path() / "absent"));

  fs::create_directories(dir.path() / "state");
  config.vesk_dir = dir.path() / "state";
  config.export_config->connection = "nowhere";
  auto no_connection = export_project_logs(dir.path() / "resources", config, {}, nullptr, {});
  ASSERT_FALSE(no_connection);
  EXPECT_EQ(no_connection.error().to_string(),
            "I/O error: unresolved reference: Connection 'nowhere' not found");
}

}  // namespace
}  // namespace vesk::runtime::log_export
