/*
 * Checks what ServeState does when an evaluation or a sync ends: when it queues a sync, backs off,
 * suspends an asset or releases it. Tests register assets, take work from the queues and hand
 * results to on_evaluate_complete or on_sync_complete. Those calls change the failure count, the
 * ready count, the queues and the suspended store, which later calls read, so the steps of a test
 * cannot be reordered. Backoffs and timers run on clock_, which moves only where a test advances
 * it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/filter.h"
#include "platform/log/logger.h"
#include "runtime/serve/state/serve_state.h"
#include "runtime/storage/remote/client_error.h"
#include "runtime/storage/remote/remote_object_store.h"
#include "serve_state_fixture.h"
#include "support/memory_object_client.h"

namespace vesk::runtime::serve::state {
namespace {

using test_support::MemoryObjectClient;
using Names = std::vector<std::string>;
using Queue = std::deque<std::string>;

// Runs one sync of `name` to its end: requested (when `request`), started, completed.
std::optional<SuspendedEvent> run_sync(ServeState& state, const SyncCompletion& end,
                                       bool request = true) {
  if (request) {
    EXPECT_TRUE(state.request_sync(end.asset));
  }
  // Taking the asset from the queue marks it as syncing; it must be first in line, or another name
  // comes back.
  EXPECT_EQ(state.next_syncable(std::nullopt), end.asset);
  return state.on_sync_complete(end);
}

TEST_F(ServeStateTest, ConsecutiveSyncFailuresBackOffAndSuspendFromTheThird) {
  build();
  const std::vector<AssetEntry> entries = {entry("orders")};
  state().register_assets(entries);
  const std::string suspended_at = "2023-11-14T22:13:20+00:00";  // the frozen UTC clock

  struct Step {
    SyncCompletion end;
    std::chrono::seconds backoff;
    std::optional<std::string> reason;  // of the suspension this failure makes
    std::optional<std::string> execution_id;
  };
  // The backoff is 30s, doubled for each further failure and capped at 1800s: the sixth gives 30 *
  // 32 = 960s, the seventh would give 1920s and is cut to 1800s. From the third failure on, each
  // one also suspends, with the count in its reason.
  const Step steps[] = {
      {synced("orders", false, "run-1"), 30s, std::nullopt, std::nullopt},
      {synced("orders", false, "run-2"), 60s, std::nullopt, std::nullopt},
      {synced("orders", false, "run-3"), 120s, "3 consecutive sync failures", "run-3"},
      // An error before any result: still a failure, its suspension carries no execution id.
      {sync_error("orders"), 240s, "4 consecutive sync failures", std::nullopt},
      {synced("orders", false, "run-5"), 480s, "5 consecutive sync failures", "run-5"},
      {synced("orders", false, "run-6"), 960s, "6 consecutive sync failures", "run-6"},
      {synced("orders", false, "run-7"), 1800s, "7 consecutive sync failures", "run-7"},
      {synced("orders", false, "run-8"), 1800s, "8 consecutive sync failures", "run-8"},
  };
  int number = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(++number);
    // The resume command removes suspensions from outside; the count stays.
    ASSERT_TRUE(store_->remove("orders"));
    const auto event = run_sync(state(), step.end);
    EXPECT_EQ(state().guardrail().backoff_until("orders"), clock_.now() + step.backoff);
    EXPECT_TRUE(state().is_post_sync("orders"));
    EXPECT_TRUE(state().eval_queue().contains("orders"));
    if (step.reason) {
      EXPECT_EQ(event, (SuspendedEvent{"orders", *step.reason}));
      EXPECT_EQ(store_->record("orders"),
                (storage::SuspendedInfo{"orders", *step.reason, suspended_at, step.execution_id}));
    } else {
      EXPECT_EQ(event, std::nullopt);
      EXPECT_EQ(store_->record("orders"), std::nullopt);
    }
    EXPECT_FALSE(state().request_sync("orders"));  // backoff (or suspension) refuses
    // The clock stops exactly at backoff_until, and the next step's request must be accepted
    // there: the end itself no longer counts as backoff.
    clock_.advance(step.backoff);
  }
}

TEST_F(ServeStateTest, ASuccessfulOrSkippedSyncStartsTheCountAfresh) {
  build();
  const std::vector<AssetEntry> entries = {entry("orders")};
  state().register_assets(entries);
  run_sync(state(), synced("orders", false));
  clock_.advance(30s);
  run_sync(state(), synced("orders", false));
  clock_.advance(60s);
  // A sync skipped for a lock held elsewhere arrives as a success without stages.
  EXPECT_EQ(run_sync(state(), synced("orders", true, "lock-id")), std::nullopt);
  EXPECT_EQ(state().guardrail().failures("orders"), 0u);
  EXPECT_FALSE(state().guardrail().backoff_until("orders"));
  // Without the reset this would be the third failure, with a backoff of 120s and a suspension.
  run_sync(state(), synced("orders", false));
  EXPECT_EQ(state().guardrail().failures("orders"), 1u);
  EXPECT_EQ(state().guardrail().backoff_until("orders"), clock_.now() + 30s);
}

TEST_F(ServeStateTest, DegradationComparesTheFirstEvaluationAfterASync) {
  struct Row {
    const char* name;
    std::optional<EvaluateCompletion> before;  // the evaluation before the sync, if any
    EvaluateCompletion after;
    std::optional<std::string> reason;
  };
  // Only the number of true conditions is compared, not which ones: {true, false, true, true}
  // after {true, true, true, false} is 3 to 3 and no degradation. A failed evaluation counts as 0,
  // so 1 to 0 suspends while 0 to 0 does not. With no evaluation before the sync there is nothing
  // to compare.
  const Row rows[] = {
      {"three_to_two", evaluated("a", {true, true, true, false}),
       evaluated("a", {true, true, false, false}),
       "degradation after sync: ready conditions 3 → 2"},
      {"three_to_three", evaluated("a", {true, true, true, false}),
       evaluated("a", {true, false, true, true}), std::nullopt},
      {"failed_evaluation_counts_zero", evaluated("a", {true, false}), evaluation_error("a"),
       "degradation after sync: ready conditions 1 → 0"},
      {"zero_to_failed", evaluated("a", {false, false}), evaluation_error("a"), std::nullopt},
      {"no_count_before", std::nullopt, evaluated("a", {false}), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new store before build(), so that a suspension made by one row is not found by the next.
    store_ = std::make_shared<test_support::MemorySuspendedStore>();
    build();
    // Not synced automatically, so that evaluations that are not ready queue nothing.
    const std::vector<AssetEntry> entries = {entry("a", nullptr, false)};
    state().register_assets(entries);
    if (row.before) {
      EXPECT_EQ(start_evaluations(), (Names{"a"}));
      EXPECT_EQ(state().on_evaluate_complete(*row.before), std::nullopt);
    }
    // The sync succeeds, so the rule on repeated failures cannot suspend here. Where an earlier
    // evaluation has already emptied the queue, this completion is what puts the asset back for
    // the evaluation below.
    state().on_sync_complete(synced("a", true));
    EXPECT_EQ(start_evaluations(), (Names{"a"}));
    const auto event = state().on_evaluate_complete(row.after);
    if (row.reason) {
      EXPECT_EQ(event, (SuspendedEvent{"a", *row.reason}));
      const auto record = store_->record("a");
      ASSERT_TRUE(record);
      EXPECT_EQ(record->reason, *row.reason);
      // A degradation is found by an evaluation, not by a sync run, so the record has no execution
      // id.
      EXPECT_EQ(record->execution_id, std::nullopt);
    } else {
      EXPECT_EQ(event, std::nullopt);
      EXPECT_EQ(store_->record("a"), std::nullopt);
    }
    // Only the first evaluation after the sync is compared.
    state().on_evaluate_complete(evaluated("a", {true}));
    // This is a drop from 1 to 0, which right after a sync would suspend; here it only updates the
    // stored count.
    EXPECT_EQ(state().on_evaluate_complete(evaluation_error("a")), std::nullopt);
    EXPECT_EQ(state().ready_count("a"), 0u);
  }
}

TEST_F(ServeStateTest, AReadyEvaluationReleasesASuspension) {
  build();
  const std::vector<AssetEntry> entries = {entry("a")};
  state().register_assets(entries);
  // An hour is longer than the backoffs of these failures (30s, 60s, 120s), so each request is
  // accepted and the third failure writes the suspension.
  for (int i = 0; i < 3; ++i) {
    run_sync(state(), synced("a", false));
    clock_.advance(1h);
  }
  ASSERT_TRUE(store_->record("a"));

  // Removing fails: the suspension and the count stay.
  store_->fail_remove(true);
  // The count is cleared only once the record is gone, so the two cannot disagree after a failed
  // removal.
  state().on_evaluate_complete(evaluated("a", {true}));
  EXPECT_TRUE(store_->record("a"));
  EXPECT_EQ(state().guardrail().failures("a"), 3u);

  // A store that cannot answer leaves everything as it is, silently.
  store_->fail_remove(false);
  // Removing works again here, so the record that stays shows that a failed existence check is
  // enough to stop the release.
  store_->fail_exists(true);
  state().on_evaluate_complete(evaluated("a", {true}));
  EXPECT_TRUE(store_->record("a"));

  store_->fail_exists(false);
  state().on_evaluate_complete(evaluated("a", {true}));
  EXPECT_FALSE(store_->record("a"));
  EXPECT_EQ(state().guardrail().failures("a"), 0u);
  EXPECT_FALSE(state().guardrail().backoff_until("a"));
  // The next failure backs off 30 seconds and suspends nothing.
  EXPECT_EQ(run_sync(state(), synced("a", false)), std::nullopt);
  EXPECT_EQ(state().guardrail().backoff_until("a"), clock_.now() + 30s);
}

// With the suspensions in a bucket: a delete that the bucket carries out but answers without its
// proof (GCS: 200, not 204) is read back, and the suspension found gone is released as any other,
// the count starting afresh.
TEST_F(ServeStateTest, ASuspensionDeletedWithoutProofIsReleased) {
  using storage::remote::ClientError;
  const auto client = std::make_shared<test_support::MemoryObjectClient>();
  const auto bucket = std::make_shared<storage::remote::RemoteObjectStore>("team", client, utc_);
  // Built by hand instead of with build(), since its suspensions must go to the bucket and not to
  // store_.
  ServeState state({}, bucket, clock_, utc_);
  const std::vector<AssetEntry> entries = {entry("a")};
  state.register_assets(entries);
  for (int i = 0; i < 3; ++i) {
    run_sync(state, synced("a", false));
    clock_.advance(1h);
  }
  const std::string key = "team/suspended/a.json";
  ASSERT_TRUE(client->body_of(key));
  // Set only after the suspension is written. The hook changes the answer to a delete alone; for
  // other calls it returns nullopt, so the read that follows the delete gets its usual answer and
  // finds the object gone.
  client->set_answer_hook([](const MemoryObjectClient::Call& call) -> std::optional<ClientError> {
    if (call.op != "delete") return std::nullopt;
    return ClientError::unproven("GCS DELETE answered 200, not the 204 of an object deleted");
  });

  state.on_evaluate_complete(evaluated("a", {true}));
  // The object is gone either way. The count at 0 is what shows that the unproven answer was not
  // taken for a failed removal, which would leave it at 3.
  EXPECT_FALSE(client->body_of(key));
  EXPECT_EQ(state.guardrail().failures("a"), 0u);
  EXPECT_FALSE(state.guardrail().backoff_until("a"));
  // The next failure backs off 30 seconds and suspends nothing.
  EXPECT_EQ(run_sync(state, synced("a", false)), std::nullopt);
  EXPECT_EQ(state.guardrail().backoff_until("a"), clock_.now() + 30s);
  EXPECT_FALSE(client->body_of(key));
}

TEST_F(ServeStateTest, ANotReadyEvaluationAsksForItsOwnSyncEveryTime) {
  build();
  const std::vector<AssetEntry> entries = {entry("a")};
  state().register_assets(entries);
  state().on_evaluate_complete(evaluated("a", {false}));
  EXPECT_EQ(start_syncs(), (Names{"a"}));
  state().on_sync_complete(synced("a", true));
  // A failed evaluation is not ready either, and asks again although the result before it was also
  // not ready: unlike propagation to dependents, this needs no change of state.
  state().on_evaluate_complete(evaluation_error("a"));
  EXPECT_EQ(state().sync_queue().names(), (Queue{"a"}));
}

TEST_F(ServeStateTest, AnAssetTurningReadyAsksItsDependentsToSyncOnce) {
  // Each pair is an upstream and its dependent.
  build({{"up", "d1"}, {"up", "d2"}, {"up", "manual"}});
  const std::vector<AssetEntry> entries = {entry("up", nullptr, false), entry("d1"), entry("d2"),
                                           entry("manual", nullptr, false)};
  state().register_assets(entries);
  ASSERT_TRUE(state().request_sync("d2"));
  EXPECT_EQ(start_syncs(), (Names{"d2"}));

  state().on_evaluate_complete(evaluated("up", {true}));
  // Of the three dependents only d1 is queued: d2 is already syncing and "manual" is not synced
  // automatically.
  EXPECT_EQ(state().sync_queue().names(), (Queue{"d1"}));
  EXPECT_EQ(start_syncs(), (Names{"d1"}));
  state().on_sync_complete(synced("d1", true));
  state().on_sync_complete(synced("d2", true));

  // Still ready: nothing new to propagate.
  state().on_evaluate_complete(evaluated("up", {true}));
  EXPECT_TRUE(state().sync_queue().empty());
  // Drifting and turning ready again propagates again.
  state().on_evaluate_complete(evaluated("up", {false}));
  state().on_evaluate_complete(evaluated("up", {true}));
  // The sync of d2 has ended by now, so it is asked too. "up" is missing although it was not ready
  // in between, because it is not synced automatically itself.
  EXPECT_EQ(state().sync_queue().names(), (Queue{"d1", "d2"}));
}

TEST_F(ServeStateTest, ARequestRefusedForBackoffIsMadeAgainWhenTheBackoffEnds) {
  build();
  // "orders" has no timer: without the retry nothing would ask for its sync again.
  const std::vector<AssetEntry> entries = {entry("orders"), entry("timed", "45s")};
  state().register_assets(entries);
  const auto start = clock_.now();
  run_sync(state(), synced("orders", false));
  EXPECT_EQ(start_evaluations(), (Names{"orders", "timed"}));
  // Not being ready asks for a sync, the backoff refuses it, and the end of the backoff is kept as
  // the time to ask again.
  state().on_evaluate_complete(evaluated("orders", {false}));
  EXPECT_TRUE(state().sync_queue().empty());
  EXPECT_EQ(state().sync_retry_at("orders"), start + 30s);
  EXPECT_EQ(state().earliest_wakeup(), start + 30s);

  clock_.advance(29s);
  state().enqueue_due();
  EXPECT_TRUE(state().sync_queue().empty());
  clock_.advance(1s);
  state().enqueue_due();
  EXPECT_EQ(state().sync_queue().names(), (Queue{"orders"}));
  EXPECT_FALSE(state().sync_retry_at("orders"));
  EXPECT_EQ(state().earliest_wakeup(), start + 45s);  // the timed asset's due time comes next

  // A retry runs every check again: suspended in the meantime, it is refused and forgotten.
  EXPECT_EQ(start_syncs(), (Names{"orders"}));
  // The second failure comes at start + 30s and backs off 60s, so the retry lies at start + 90s.
  state().on_sync_complete(synced("orders", false));
  state().on_evaluate_complete(evaluated("orders", {false}));
  ASSERT_EQ(state().sync_retry_at("orders"), clock_.now() + 60s);
  // Written straight to the store, as from outside. The backoff is over when the retry runs, so
  // this suspension is what refuses it.
  ASSERT_TRUE(store_->write({"orders", "manual halt", "2024-01-01T00:00:00+00:00", {}}));
  clock_.advance(60s);
  state().enqueue_due();
  EXPECT_TRUE(state().sync_queue().empty());
  EXPECT_FALSE(state().sync_retry_at("orders"));
}

TEST_F(ServeStateTest, AFailedTaskIsAppliedToItsAssetAndFreesItsSlot) {
  build();
  const std::vector<AssetEntry> entries = {entry("a"), entry("b")};
  state().register_assets(entries);
  // With a limit of 1, "b" has to wait until the evaluation of "a" ends, even if it ends in a
  // failure.
  EXPECT_EQ(state().next_spawnable(1), "a");
  EXPECT_EQ(state().next_spawnable(1), std::nullopt);
  state().on_evaluate_complete({"a", TaskFailure{"task panicked: out of memory"}});
  EXPECT_FALSE(state().is_in_flight("a"));
  EXPECT_EQ(state().ready_count("a"), 0u);
  EXPECT_EQ(state().next_spawnable(1), "b");
  // Counted as not ready, so it asks for a sync; a sync task that fails counts as a failure.
  EXPECT_EQ(state().next_syncable(1), "a");
  state().on_sync_complete({"a", TaskFailure{"failed to start thread"}});
  EXPECT_FALSE(state().is_syncing("a"));
  EXPECT_EQ(state().guardrail().failures("a"), 1u);
  EXPECT_TRUE(state().is_post_sync("a"));
}

TEST_F(ServeStateTest, EventsOfTheRules) {
  // The timer of d comes due while a is not yet ready, which gives the first expected line. As d
  // is not synced automatically, the propagation from a names b and c but not d.
  build({{"a", "b"}, {"a", "c"}, {"a", "d"}});
  const std::vector<AssetEntry> entries = {entry("a", nullptr, false), entry("b"), entry("c"),
                                           entry("d", "1m", false)};
  state().register_assets(entries);
  // The calls run in a child process, so the parent's state stays unchanged. Propagation to c is
  // logged although c is syncing. The third failure of c calls for a suspension, but the write
  // fails and leaves only a warning, so the next ready evaluation finds no record and logs just
  // its result. A record is then written by hand; its first removal fails and the second succeeds.
  // Exit code 2 tells a failed write of that record from a completed run.
  EXPECT_EXIT(
      {
        platform::log::install(platform::log::Filter({{"vesk_core::runtime::serve",
                                                       platform::log::LevelFilter::debug}}),
                               false);
        clock_.advance(1min);
        state().enqueue_due();
        state().request_sync("c");
        state().next_syncable(std::nullopt);
        state().on_evaluate_complete(evaluated("a", {true}));
        state().on_evaluate_complete({"b", TaskFailure{"task panicked: boom"}});
        state().on_sync_complete(synced("c", false));
        store_->fail_write(true);
        state().on_sync_complete(sync_error("c"));
        state().on_sync_complete(sync_error("c"));
        store_->fail_write(false);
        state().on_evaluate_complete(evaluated("c", {true}));
        if (!store_->write({"c", "manual halt", "2024-01-01T00:00:00+00:00", {}})) std::_Exit(2);
        store_->fail_remove(true);
        state().on_evaluate_complete(evaluated("c", {true}));
        store_->fail_remove(false);
        state().on_evaluate_complete(evaluated("c", {true}));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "DEBUG evaluate skipped: upstream not ready asset=d\n"
      "[^\n]* INFO evaluated asset=a ready=true\n"
      "[^\n]*DEBUG propagating to downstream downstream=b\n"
      "[^\n]*DEBUG propagating to downstream downstream=c\n"
      "[^\n]*ERROR evaluation failed asset=b error=task panicked: boom\n"
      "[^\n]* INFO sync completed asset=c success=false\n"
      "[^\n]*ERROR sync failed asset=c error=I/O error: I/O error: bucket unreachable\n"
      "[^\n]*ERROR sync failed asset=c error=I/O error: I/O error: bucket unreachable\n"
      "[^\n]* WARN failed to write suspended flag asset=c error=I/O error: disk full\n"
      "[^\n]* INFO evaluated asset=c ready=true\n"
      "[^\n]* INFO evaluated asset=c ready=true\n"
      "[^\n]* WARN failed to remove suspended flag asset=c error=I/O error: permission denied\n"
      "[^\n]* INFO evaluated asset=c ready=true\n"
      "[^\n]* INFO asset is Ready, auto-unsuspending asset=c\n$");
}

}  // namespace
}  // namespace vesk::runtime::serve::state
