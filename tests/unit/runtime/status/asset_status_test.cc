/*
 * Runs asset_status over a temporary project and compares its answers, mostly as whole JSON text.
 * The fixture writes a graph and compiled files, each test adds what the cache, the log database
 * and the suspended directory hold, and the call merges these into one entry per asset. Stores
 * that do not exist count as empty, but one that cannot be read or parsed replaces the entire
 * answer with an error.
 */
#include "runtime/status/asset_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vesk::runtime::status {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// customers -> revenue <- orders; "stale" has a compiled file but is no longer in the graph.
constexpr const char* graph_json = R"({
  "nodes": [
    {"name": "customers", "kind": "Asset"},
    {"name": "orders", "kind": "Asset"},
    {"name": "revenue", "kind": "Asset"}
  ],
  "edges": [{"from": "customers", "to": "revenue"}, {"from": "orders", "to": "revenue"}]
})";

void write_target(const TempDir& dir) {
  dir.write("target/graph.json", graph_json);
  // The compiled files are empty, yet their assets still show up in the answers, so the file name
  // is enough to list an asset.
  for (const char* name : {"customers", "orders", "revenue", "stale"}) {
    dir.write(std::string("target/assets/") + name + ".yaml", "");
  }
}

// `extra` goes in just before the closing brace, so it must start with a comma, as in ,
// "execution_id": "e9".
std::string suspension(const std::string& asset, const std::string& extra = "") {
  return R"({"asset_name": ")" + asset +
         R"(", "reason": "manual halt", "suspended_at": "2024-03-05T10:15:30+00:00")" + extra + "}";
}

// Runs the status over the directories below `dir`: "cache", "logs.db", "logs", "suspended".
class AssetStatusTest : public ::testing::Test {
 protected:
  AssetStatusTest() { write_target(dir_); }

  fs::path db_path() const { return dir_.path() / "logs.db"; }

  // Opens the store for writing rows, creating the database if needed. It throws instead of
  // asserting because gtest's fatal assertions need a function that returns void.
  log::LogStore open_log() const {
    auto store = log::LogStore::open(db_path(), dir_.path() / "logs");
    if (!store) throw std::runtime_error(store.error().to_string());
    return std::move(*store);
  }

  // The defaults ask for every asset with suspensions. Passing with_suspended as false hands over
  // no directory at all, which differs from naming a directory that does not exist.
  std::expected<StatusResult, StatusError> status(const std::vector<std::string>& selectors = {},
                                                  const std::vector<std::string>& excludes = {},
                                                  bool with_suspended = true) const {
    return asset_status(dir_.path() / "target", selectors, excludes, dir_.path() / "cache",
                        db_path(), dir_.path() / "logs",
                        with_suspended ? std::optional(dir_.path() / "suspended") : std::nullopt);
  }

  // The answer's JSON text, or the error's text.
  std::string text(const std::expected<StatusResult, StatusError>& result) const {
    if (!result) return result.error().to_string();
    auto written = write_compact(*result);
    return written ? *written : written.error().to_string();
  }

  TempDir dir_;
};

TEST_F(AssetStatusTest, RecordsWhatEachStoreHoldsInKeyOrder) {
  // orders: an evaluation (members written in another order), an older three-stage sync, then a
  // newer wait for its lock, and a suspension. customers: only an evaluation. revenue: only a
  // suspension by serve. stale, whose file outlived its graph node: nothing.
  dir_.write("cache/orders.json",
             R"({"evaluationId": "ev1", "conditions": [{"status": {"reason": "late", )"
             R"("state": "drifted"}, "conditionType": "Freshness", "conditionName": "fresh"}], )"
             R"("ready": false, "assetName": "orders"})");
  dir_.write("cache/customers.json",
             R"({"assetName": "customers", "ready": true, "conditions": []})");
  dir_.write("suspended/orders.json", suspension("orders"));
  dir_.write("suspended/revenue.json", suspension("revenue", R"(, "execution_id": "e9")"));
  {
    // The block ends the store's life, so the status call below opens the database on its own.
    log::LogStore store = open_log();
    // These stages belong to one execution that began a day before "wait", so none of them appears
    // in lastSync.
    ASSERT_TRUE(store.database().execute_batch(
        "INSERT INTO sync_logs VALUES "
        "('old', 'pre', 'orders', 'sync', '2024-03-05T10:00:00Z', '2024-03-05T10:00:01Z', 0, "
        "'o1', 'e1', '2024-03-05'), "
        "('old', 'run', 'orders', 'sync', '2024-03-05T10:00:01Z', '2024-03-05T10:00:02Z', 2, "
        "'o2', 'e2', '2024-03-05')"));
    // A lock row takes one time for start and end, its date from that time, and its stage from the
    // number: 1 gives lock_retry_1. Both rows share the execution id, so both are reported.
    ASSERT_TRUE(store.write_sync_lock_log("wait", "orders", 1, "waiting", "2024-03-06T08:00:00Z"));
    ASSERT_TRUE(store.write_sync_lock_log("wait", "orders", 2, "skipped", "2024-03-06T08:00:05Z"));
  }

  EXPECT_EQ(
      text(status()),
      R"({"assets":[)"
      R"({"asset":"customers","evaluation":)"
      R"({"assetName":"customers","ready":true,"conditions":[]}},)"
      R"({"asset":"orders","evaluation":{"assetName":"orders","ready":false,"conditions":[)"
      R"({"conditionName":"fresh","conditionType":"Freshness","status":{"state":"drifted",)"
      R"("reason":"late"}}],"evaluationId":"ev1"},"lastSync":[)"
      R"({"executionId":"wait","stage":"lock_retry_1","assetName":"orders","syncType":"waiting",)"
      R"("startedAt":"2024-03-06T08:00:00Z","finishedAt":"2024-03-06T08:00:00Z","exitCode":null,)"
      R"("stdoutPath":null,"stderrPath":null,"date":"2024-03-06"},)"
      R"({"executionId":"wait","stage":"lock_retry_2","assetName":"orders","syncType":"skipped",)"
      R"("startedAt":"2024-03-06T08:00:05Z","finishedAt":"2024-03-06T08:00:05Z","exitCode":null,)"
      R"("stdoutPath":null,"stderrPath":null,"date":"2024-03-06"}],)"
      R"("suspended":{"asset_name":"orders","reason":"manual halt",)"
      R"("suspended_at":"2024-03-05T10:15:30+00:00"}},)"
      R"({"asset":"revenue","suspended":{"asset_name":"revenue","reason":"manual halt",)"
      R"("suspended_at":"2024-03-05T10:15:30+00:00","execution_id":"e9"}},)"
      R"({"asset":"stale"}]})");

  // Without a suspended directory no suspension is read.
  auto unsuspended = status({}, {}, /*with_suspended=*/false);
  ASSERT_TRUE(unsuspended) << unsuspended.error().to_string();
  for (const AssetStatus& asset : unsuspended->assets) {
    SCOPED_TRACE(asset.asset);
    EXPECT_EQ(asset.suspended, std::nullopt);
  }
}

TEST_F(AssetStatusTest, ReadsOnlyADatabaseThatIsThere) {
  // Nothing stored anywhere: every asset alone, and no database or directory made.
  EXPECT_EQ(text(status()),
            R"({"assets":[{"asset":"customers"},{"asset":"orders"},{"asset":"revenue"},)"
            R"({"asset":"stale"}]})");
  EXPECT_FALSE(fs::exists(db_path()));
  for (const char* name : {"cache", "logs", "suspended"}) {
    EXPECT_FALSE(fs::exists(dir_.path() / name));
  }

  // An empty file is an empty database: it gets the log tables and shows no sync.
  dir_.write("logs.db", "");
  EXPECT_EQ(text(status({"orders"})), R"({"assets":[{"asset":"orders"}]})");
  // The file was written with zero bytes, so growth shows that the tables were created.
  EXPECT_GT(fs::file_size(db_path()), 0u);
}

TEST_F(AssetStatusTest, SelectorsChooseTheAssets) {
  struct Row {
    const char* name;
    std::vector<std::string> selectors;
    std::vector<std::string> excludes;
    const char* answer;
  };
  // +revenue selects revenue and its ancestors customers and orders; taking out orders leaves two.
  // An empty selection is a success with an empty list, while an unknown name is an error.
  const Row rows[] = {
      {"ancestors_less_excludes",
       {"+revenue"},
       {"orders"},
       R"({"assets":[{"asset":"customers"},{"asset":"revenue"}]})"},
      {"nothing_selected", {"orders"}, {"orders"}, R"({"assets":[]})"},
      {"unknown_selector",
       {"missing"},
       {},
       "unresolved reference: asset 'asset 'missing' not found in graph' not found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text(status(row.selectors, row.excludes)), row.answer);
  }
}

TEST_F(AssetStatusTest, AnyFailureEndsTheWholeCall) {
  struct Row {
    const char* name;
    const char* file;  // written below the test directory before the call
    const char* content;
    const char* error;
  };
  // Columns in the errors count from one: the cut-off cache text is 23 characters long, so the
  // parser gives up at column 23. A null content means the file is deleted instead of written.
  const Row rows[] = {
      {"corrupt_cache_file", "cache/revenue.json", R"({"assetName": "revenue")",
       "failed to serialize/deserialize: syntax error while parsing object - unexpected end of "
       "input; expected '}' at line 1 column 23"},
      {"cache_file_not_utf8", "cache/orders.json", "\xff", "I/O error: file is not valid UTF-8"},
      {"corrupt_suspension_file", "suspended/orders.json", "[]",
       "failed to serialize/deserialize: invalid length 0, expected struct SuspendedInfo with 4 "
       "elements at line 1 column 2"},
      {"no_graph", "target/graph.json", nullptr,
       "failed to read assets directory: No such file or directory (os error 2)"},
      {"no_database", "logs.db", "plain text, not a database",
       "sqlite error: file is not a database"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One valid cache entry is present in each row, so an answer that kept the readable assets
    // would not match the expected error.
    dir_.write("cache/customers.json",
               R"({"assetName": "customers", "ready": true, "conditions": []})");
    if (row.content != nullptr) {
      dir_.write(row.file, row.content);
    } else {
      fs::remove(dir_.path() / row.file);
    }
    EXPECT_EQ(text(status()), row.error);
    // The directory is shared by the rows, so the broken file has to go before the next row, or
    // its error could come up first.
    fs::remove_all(dir_.path() / row.file);
    write_target(dir_);
  }
}

TEST_F(AssetStatusTest, StoredSyncRowOfTheWrongTypeFails) {
  {
    log::LogStore store = open_log();
    // The exit code 4294967296 is 2^32, one more than 32 bits can hold. SQLite stores it without
    // complaint, so the failure comes on reading.
    ASSERT_TRUE(store.database().execute_batch(
        "INSERT INTO sync_logs VALUES ('e', 'run', 'orders', 'sync', 't', 't', 4294967296, NULL, "
        "NULL, 'd')"));
  }
  // The bad row belongs to orders, so a selection without orders never meets it.
  EXPECT_EQ(text(status({"customers"})), R"({"assets":[{"asset":"customers"}]})");
  // Index 6 counts columns from zero, making exit_code the seventh value of the row.
  EXPECT_EQ(text(status()),
            "sqlite error: integer 4294967296 is out of range at index 6 (exit_code)");
}

}  // namespace
}  // namespace vesk::runtime::status
