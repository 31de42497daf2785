/*
 * Tests evaluate_and_cache from end to end with a real task runtime and a temporary directory. The
 * call opens the asset's connection if it has one, evaluates the conditions and then stores the
 * result when a cache directory is given. Failures in the first two steps are returned and leave
 * no cache behind, while a failure to store does not cost the caller the result.
 */
#include "runtime/sync/evaluate_and_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runtime/storage/local/local_cache.h"
#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::sync {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Builds an asset named orders with the given condition as its sole drift entry; the name matters
// because the cache is read back under it.
compile::CompiledAsset asset_with(kind::DesiredCondition condition) {
  compile::ResolvedOnDriftEntry entry;
  entry.conditions.push_back(std::move(condition));
  entry.sync.run.args = {"true"};
  compile::CompiledAsset asset;
  asset.metadata.name = "orders";
  asset.spec.on_drift.push_back(std::move(entry));
  return asset;
}

// The command false exits with a non-zero status, so the condition is unmet and evaluation
// succeeds with ready set to false. Drift is a result here, not an error.
const compile::CompiledAsset drifted =
    asset_with(kind::DesiredCondition{kind::CommandCondition{.name = "gone", .run = {"false"}}});

class EvaluateAndCache : public ::testing::Test {
 protected:
  // Passes no connector, which suits assets without a connection; the connection test calls
  // evaluate_and_cache itself to supply one.
  std::expected<evaluate::AssetEvalResult, SyncError> run(const compile::CompiledAsset& asset,
                                                          std::optional<fs::path> cache_dir) {
    return evaluate_and_cache(*runtime_, asset, duration::Duration::from_secs(60), cache_dir);
  }

  TempDir dir_;
  // Declared after dir_, so the runtime is destroyed before the directory object.
  std::unique_ptr<platform::task::Runtime> runtime_ =
      platform::task::Runtime::build({.worker_threads = 1}).value();
};

TEST_F(EvaluateAndCache, WithoutCacheWritesNothing) {
  auto result = run(drifted, std::nullopt);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_FALSE(result->ready);
  EXPECT_FALSE(result->evaluation_id);
  EXPECT_TRUE(test_support::dir_entries(dir_.path()).empty());
}

TEST_F(EvaluateAndCache, CachesTheResult) {
  // Neither new nor cache exists yet, so the call has to create both levels.
  auto result = run(drifted, dir_.path() / "new" / "cache");
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_FALSE(result->ready);
  auto cached = storage::local::LocalCache(dir_.path() / "new" / "cache").read("orders");
  // Two layers are checked: the read must succeed, and it must have found an entry.
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ(**cached, *result);
}

TEST_F(EvaluateAndCache, UnwritableCacheKeepsTheResult) {
  const fs::path file = dir_.write("plain-file", "x");
  // A path below a regular file can never become a directory, so storing fails whatever
  // permissions the test runs with.
  auto result = run(drifted, file / "cache");
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->conditions.size(), 1u);
}

TEST_F(EvaluateAndCache, FailedEvaluationIsReportedAndNotCached) {
  // A SQL condition on an asset without a connection cannot be evaluated at all, which makes it an
  // error, unlike a condition that is merely unmet.
  const compile::CompiledAsset sql = asset_with(
      kind::DesiredCondition{kind::SqlCondition{.name = "has-rows", .query = "select 1"}});
  auto result = run(sql, dir_.path() / "cache");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "evaluate error: condition 'has-rows' requires a DB connection, but none is "
            "configured");
  EXPECT_FALSE(fs::exists(dir_.path() / "cache"));
}

TEST_F(EvaluateAndCache, ConnectionThatDoesNotOpenIsReportedBeforeAnyCondition) {
  compile::CompiledAsset asset = drifted;
  asset.connection = warehouse::ResolvedConnection{
      warehouse::duckdb::CompiledDuckDb{.name = "wh", .path = "w.duckdb"}};
  // Starts at zero, so finding 60 seconds later proves both that the connector was called and that
  // it received the default timeout.
  std::chrono::nanoseconds asked{};
  const Connector refusing = [&asked](const warehouse::ResolvedConnection&,
                                      std::chrono::nanoseconds default_timeout)
      -> std::expected<std::unique_ptr<warehouse::Connection>, warehouse::ConnectionError> {
    asked = default_timeout;
    return std::unexpected(
        warehouse::ConnectionError{warehouse::ConnectionError::AuthFailed{"no profile"}});
  };
  auto result = evaluate_and_cache(*runtime_, asset, duration::Duration::from_secs(60),
                                   dir_.path() / "cache", refusing);
  ASSERT_FALSE(result);
  // The prefix tells this failure apart from an evaluate error: the command condition needs no
  // database, yet it does not rescue the call once the connection is refused.
  EXPECT_EQ(result.error().to_string(), "connection error: authentication failed: no profile");
  EXPECT_EQ(asked, std::chrono::seconds(60));
  EXPECT_FALSE(fs::exists(dir_.path() / "cache"));
}

}  // namespace
}  // namespace vesk::runtime::sync
