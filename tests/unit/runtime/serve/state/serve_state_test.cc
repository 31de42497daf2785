#include "runtime/serve/state/serve_state.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "serve_state_fixture.h"

namespace vesk::runtime::serve::state {
namespace {

using Names = std::vector<std::string>;
using Queue = std::deque<std::string>;

TEST_F(ServeStateTest, StartQueuesWhatIsNotKnownReadyAndWhoseUpstreamsAre) {
  build({{"raw", "stg"}, {"stg", "mart"}, {"raw", "audit"}});
  const auto start = clock_.now();
  state().restore_readiness({{"raw", true}, {"stg", false}, {"elsewhere", true}});
  const std::vector<AssetEntry> entries = {entry("raw", "1m"), entry("stg"), entry("mart", "1h"),
                                           entry("audit"), entry("lone")};
  state().register_assets(entries);

  // raw is known ready; mart waits for stg; audit's upstream raw is ready; lone has none.
  EXPECT_EQ(state().eval_queue().names(), (Queue{"stg", "audit", "lone"}));
  // A known-ready asset keeps its timer: its first evaluation is one interval after start.
  EXPECT_EQ(state().scheduler().next_due("raw"), start + 1min);
  EXPECT_EQ(state().scheduler().next_due("mart"), start + 1h);
  EXPECT_FALSE(state().scheduler().next_due("stg"));
  EXPECT_EQ(state().earliest_wakeup(), start + 1min);
  // Restored entries of other controllers' assets are kept for the next store.
  EXPECT_EQ(state().readiness(),
            (storage::ReadinessMap{{"raw", true}, {"stg", false}, {"elsewhere", true}}));
}

TEST_F(ServeStateTest, UpstreamReadinessNeedsEveryUpstreamKnownReady) {
  build({{"a", "x"}, {"b", "x"}});
  state().restore_readiness({{"a", true}});
  EXPECT_FALSE(state().all_upstreams_ready("x"));  // b has no entry
  state().restore_readiness({{"b", false}});
  EXPECT_FALSE(state().all_upstreams_ready("x"));
  state().restore_readiness({{"b", true}});
  EXPECT_TRUE(state().all_upstreams_ready("x"));
  EXPECT_TRUE(state().all_upstreams_ready("a"));  // no upstream list
}

TEST_F(ServeStateTest, EnqueueDueHandlesOneDueAssetPerCall) {
  build({{"up", "down"}});
  state().restore_readiness({{"up", true}, {"busy", true}, {"other", true}, {"down", true}});
  const std::vector<AssetEntry> entries = {entry("up", "1m"), entry("down", "1m"),
                                           entry("busy", "2m"), entry("other", "2m")};
  state().register_assets(entries);
  const auto start = clock_.now();

  state().enqueue_due();  // nothing is due yet
  EXPECT_TRUE(state().eval_queue().empty());

  // "down" and "up" are due together: two calls, one asset each; up is not ready by then, so
  // down is skipped and tried again one interval later.
  state().restore_readiness({{"up", false}});
  clock_.advance(1min);
  state().enqueue_due();
  state().enqueue_due();
  EXPECT_EQ(state().eval_queue().names(), (Queue{"up"}));
  EXPECT_EQ(state().scheduler().next_due("down"), start + 2min);
  EXPECT_EQ(state().scheduler().next_due("up"), start + 2min);

  // An asset whose evaluation runs is not queued, and still waits a whole interval.
  EXPECT_EQ(start_evaluations(), (Names{"up"}));
  state().restore_readiness({{"up", true}});
  clock_.advance(1min);
  for (int i = 0; i < 4; ++i) state().enqueue_due();
  EXPECT_EQ(state().eval_queue().names(), (Queue{"busy", "down", "other"}));
  EXPECT_EQ(state().scheduler().next_due("up"), start + 3min);
  EXPECT_EQ(state().earliest_wakeup(), start + 3min);
}

TEST_F(ServeStateTest, NextSpawnableHonoursTheLimitAndDropsRunningDuplicates) {
  build();
  const std::vector<AssetEntry> entries = {entry("a"), entry("b"), entry("c")};
  state().register_assets(entries);

  EXPECT_EQ(state().next_spawnable(0), std::nullopt);
  EXPECT_EQ(state().next_spawnable(2), "a");
  EXPECT_EQ(state().next_spawnable(2), "b");
  EXPECT_EQ(state().next_spawnable(2), std::nullopt);
  EXPECT_EQ(state().eval_queue().names(), (Queue{"c"}));  // untouched

  // A sync of "a" ends while its evaluation runs: the queued request reaches the front while
  // "a" still runs and is dropped.
  ASSERT_TRUE(state().request_sync("a"));
  EXPECT_EQ(start_syncs(), (Names{"a"}));
  state().on_sync_complete(synced("a", true));
  EXPECT_EQ(state().eval_queue().names(), (Queue{"c", "a"}));
  EXPECT_EQ(start_evaluations(), (Names{"c"}));
  EXPECT_TRUE(state().eval_queue().empty());
}

TEST_F(ServeStateTest, NextSyncableHonoursTheLimit) {
  build();
  const std::vector<AssetEntry> entries = {entry("a"), entry("b")};
  state().register_assets(entries);
  ASSERT_TRUE(state().request_sync("a"));
  ASSERT_TRUE(state().request_sync("b"));
  EXPECT_EQ(state().next_syncable(1), "a");
  EXPECT_EQ(state().next_syncable(1), std::nullopt);
  EXPECT_EQ(state().sync_queue().names(), (Queue{"b"}));
  state().on_sync_complete(synced("a", true));
  EXPECT_EQ(state().next_syncable(1), "b");
}

TEST_F(ServeStateTest, RequestSyncRefusals) {
  struct Row {
    const char* name;
    std::function<void(ServeStateTest&)> arrange;
    bool queued;    // what request_sync answers
    bool in_queue;  // whether a request of the asset waits afterwards
  };
  const Row rows[] = {
      {"queued", [](ServeStateTest&) {}, true, true},
      {"already_queued", [](ServeStateTest& t) { t.state().request_sync("a"); }, false, true},
      {"syncing",
       [](ServeStateTest& t) {
         t.state().request_sync("a");
         t.state().next_syncable(std::nullopt);
       },
       false, false},
      {"suspended",
       [](ServeStateTest& t) {
         ASSERT_TRUE(t.store_->write({"a", "manual halt", "2024-01-01T00:00:00+00:00", {}}));
       },
       false, false},
      {"store_error_reads_as_not_suspended", [](ServeStateTest& t) { t.store_->fail_exists(true); },
       true, true},
      {"backoff",
       [](ServeStateTest& t) {
         t.state().request_sync("a");
         t.state().next_syncable(std::nullopt);
         t.state().on_sync_complete(synced("a", false));
       },
       false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    store_ = std::make_shared<test_support::MemorySuspendedStore>();
    build();
    const std::vector<AssetEntry> entries = {entry("a")};
    state().register_assets(entries);
    row.arrange(*this);
    EXPECT_EQ(state().request_sync("a"), row.queued);
    EXPECT_EQ(state().sync_queue().contains("a"), row.in_queue);
  }
}

TEST_F(ServeStateTest, RequestSyncAsksTheStoreForEveryAssetItKnows) {
  build();
  const std::vector<AssetEntry> entries = {entry("manual", nullptr, false),
                                           entry("no_drift", nullptr, true, false)};
  state().register_assets(entries);
  EXPECT_FALSE(state().request_sync("manual"));
  EXPECT_FALSE(state().request_sync("no_drift"));
  EXPECT_FALSE(state().request_sync("stranger"));
  EXPECT_TRUE(state().sync_queue().empty());
  EXPECT_EQ(store_->exists_calls(), 2u);  // not for the asset that is not the controller's
}

}  // namespace
}  // namespace vesk::runtime::serve::state
