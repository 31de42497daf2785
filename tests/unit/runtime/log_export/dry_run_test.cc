/*
 * Checks the dry run of the log export, which reports for each table how many rows lie above its
 * watermark, without moving it. One test takes the same store through three states: empty, partly
 * exported, and with a watermark that can't be parsed.
 */
#include "runtime/log_export/dry_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::log_export {
namespace {

using Id = ExportTable::Id;

// The directory is declared before the store and so destroyed after it, which keeps the database's
// files in place while the store is open.
struct Rig {
  Rig() {
    auto opened = log::LogStore::open(state.path() / "logs.db", state.path() / "logs");
    store.emplace(std::move(*opened));
  }
  test_support::TempDir state;
  std::optional<log::LogStore> store;
};

TEST(DryRunAll, CountsRowsAboveEachWatermarkAndTheirFilesForSyncLogs) {
  Rig rig;
  // An empty table list selects all three tables. The file count is 0 for sync_logs but absent for
  // the others.
  auto fresh = dry_run_all(*rig.store, rig.state.path() / "watermarks", {});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, (std::vector<DryRunResult>{{"evaluate_logs", 0, std::nullopt},
                                               {"sync_logs", 0, 0},
                                               {"sync_evaluations", 0, std::nullopt}}));

  ASSERT_TRUE(rig.store->database().execute_batch(R"sql(
    INSERT INTO sync_logs VALUES ('x1', 'run', 'a', 'sync', 't', 't', 0, '/o1', '/e1', 'd');
    INSERT INTO sync_logs VALUES ('x2', 'lock_retry_1', 'a', 'waiting', 't', 't', NULL, NULL,
      NULL, 'd');
    INSERT INTO sync_logs VALUES ('x3', 'run', 'a', 'sync', 't', 't', 0, NULL, '/e3', 'd');
    INSERT INTO sync_logs VALUES ('x4', 'run', 'a', 'sync', 't', 't', 0, '/o4', '/e4', 'd');
  )sql"));
  // Row id 1 covers x1, which leaves x2, x3 and x4. The expected file count of 2 fits the rows
  // with a path, x3 and x4, not their three paths.
  rig.state.write("watermarks/sync_logs.json", "{\"last_rowid\":1}");
  const ExportTable sync_logs(Id::sync_logs);
  auto counted = dry_run_all(*rig.store, rig.state.path() / "watermarks", {&sync_logs, 1});
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, (std::vector<DryRunResult>{{"sync_logs", 3, 2}}));
  // Counting writes nothing.
  EXPECT_EQ(test_support::read_file(rig.state.path() / "watermarks" / "sync_logs.json"),
            "{\"last_rowid\":1}");

  // One malformed watermark fails the whole call, though the one for sync_logs is still readable.
  rig.state.write("watermarks/evaluate_logs.json", "[]");
  auto failed = dry_run_all(*rig.store, rig.state.path() / "watermarks", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "JSON error: invalid length 0, expected struct Watermark with 1 elements at line 1 "
            "column 2");
}

}  // namespace
}  // namespace vesk::runtime::log_export
