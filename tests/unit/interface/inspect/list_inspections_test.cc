/*
 * Checks which settings a listing of inspections takes from the project file and which from the
 * request itself. One temporary directory holds two stores, one under the state directory the
 * project file names and one under a directory given in the request. Each store gets a single
 * record for the same asset, so the execution id that comes back tells which store was read.
 */
#include "interface/inspect/list_inspections.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace vesk::interface::inspect {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

runtime::inspect::SyncInspection record(const char* execution_id) {
  return runtime::inspect::SyncInspection{
      .execution_id = execution_id, .asset_name = "orders", .finished_at = "2025-01-02T03:04:05Z"};
}

// The state directory and the backfill's default time-out come from the one project file of the
// current directory; a request that needs neither leaves it alone.
TEST(ListInspections, TakesWhatItNeedsFromTheProjectFile) {
  test_support::TempDir dir;
  dir.write("project/vesk.yaml",
            "veskDir: " + (dir.path() / "state").string() + "\ndefaultTimeout: 90s\n");
  ASSERT_TRUE(runtime::inspect::InspectionStore(dir.path() / "state" / "inspections")
                  .write(record("from-project")));
  ASSERT_TRUE(runtime::inspect::InspectionStore(dir.path() / "given" / "inspections")
                  .write(record("given")));
  // Declared after dir, so it is destroyed before the directory it points into.
  const test_support::ScopedCwd cwd(dir.path() / "project");

  auto backfilled = list_inspections({.asset_name = "orders", .target_dir = dir.path() / "target"});
  ASSERT_TRUE(backfilled) << backfilled.error().to_string();
  ASSERT_EQ(backfilled->records.size(), 1u);
  EXPECT_EQ(backfilled->records[0].execution_id, "from-project");
  ASSERT_TRUE(backfilled->backfill);
  EXPECT_EQ(backfilled->backfill->target_dir, dir.path() / "target");
  EXPECT_EQ(backfilled->backfill->asset_name, "orders");
  EXPECT_EQ(backfilled->backfill->default_timeout.as_nanoseconds(), 90s);

  // A given vesk_dir wins over the one in the project file, which is still in the current
  // directory. With no target_dir in the request, no backfill is returned.
  auto given = list_inspections({.asset_name = "orders", .vesk_dir = dir.path() / "given"});
  ASSERT_TRUE(given) << given.error().to_string();
  ASSERT_EQ(given->records.size(), 1u);
  EXPECT_EQ(given->records[0].execution_id, "given");
  EXPECT_FALSE(given->backfill);
}

}  // namespace
}  // namespace vesk::interface::inspect
