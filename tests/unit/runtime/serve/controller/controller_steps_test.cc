/*
 * Runs a controller's steps against a real ServeState: restoring stored readiness, and turning
 * finished evaluations into notifications. A fixed store supplies what the restore reads, and a
 * recording notifier collects what the completions send from tasks of the runtime. The restore is
 * judged by its log text on stderr, so it runs in a child process. The completion test takes the
 * asset off the queue before each completion that names it, and waits for the posted tasks before
 * it reads the texts.
 */
#include "runtime/serve/controller/controller_steps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/log/filter.h"
#include "platform/log/logger.h"
#include "platform/task/runtime.h"
#include "platform/time/fake_monotonic_clock.h"
#include "runtime/storage/local/local_suspended_store.h"
#include "support/frozen_clock.h"
#include "support/temp_dir.h"

namespace vesk::runtime::serve::controller {
namespace {

// Answers read_all with the value given at construction, map or error, so one class serves both a
// working store and a failing one.
class FixedReadiness final : public storage::ReadinessStore {
 public:
  explicit FixedReadiness(std::expected<storage::ReadinessMap, storage::StorageError> stored)
      : stored_(std::move(stored)) {}
  std::string debug_text() const override { return "FixedReadiness"; }
  std::expected<void, storage::StorageError> write_all(
      const storage::ReadinessMap&) const override {
    return {};
  }
  std::expected<storage::ReadinessMap, storage::StorageError> read_all() const override {
    return stored_;
  }

 private:
  std::expected<storage::ReadinessMap, storage::StorageError> stored_;
};

// Notifications come from the runtime's tasks while the test polls texts(), so both sides take the
// lock and texts() hands back a copy.
class RecordingNotifier final : public notify::Notifier {
 public:
  std::expected<void, notify::NotifyError> notify(const notify::NotifyEvent& event) override {
    std::lock_guard lock(mu_);
    texts_.push_back(event.text());
    return {};
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mu_);
    return texts_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> texts_;
};

class ControllerStepsTest : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  platform::time::FakeMonotonicClock monotonic_;
  test_support::FrozenClock utc_{platform::time::SysTime{}};
  // Declared last because it takes the directory's path and both clocks, which must exist first
  // and outlive it.
  state::ServeState state_{
      {}, std::make_shared<storage::local::LocalSuspendedStore>(dir_.path()), monotonic_, utc_};
};

TEST_F(ControllerStepsTest, RestoredReadinessCountsTheReadyEntries) {
  // The child starts the test binary afresh instead of forking in mid-test. This has to be set
  // before EXPECT_EXIT reads it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto restore_three_times = [this] {
    const std::unordered_set<std::string> names = {"a", "b", "up"};
    restore_readiness(state_, FixedReadiness(storage::ReadinessMap{}), names);  // says nothing
    // Three of the four entries are ready (a, up and other), hence count=3 in the log, while other
    // is missing from the state because names lacks it.
    restore_readiness(state_,
                      FixedReadiness(storage::ReadinessMap{
                          {"a", true}, {"b", false}, {"up", true}, {"other", true}}),
                      names);
    // Only what the controller looks up is kept; the count is of the whole store.
    if (state_.readiness() != storage::ReadinessMap{{"a", true}, {"b", false}, {"up", true}}) {
      // A mismatch is told through the exit code, since a failed expectation in the child would
      // not count in the parent.
      std::_Exit(1);
    }
    restore_readiness(state_,
                      FixedReadiness(std::unexpected(
                          storage::StorageError{storage::StorageError::Io{"disk on fire"}})),
                      names);
  };
  // The pattern is anchored at both ends, so a line logged for the empty store would fail the test
  // too.
  EXPECT_EXIT(
      {
        platform::log::install(platform::log::Filter({{"", platform::log::LevelFilter::info}}),
                               false);
        restore_three_times();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^[^\n]* INFO restored readiness from previous run count=3\n"
      "[^\n]* WARN failed to restore readiness, starting fresh error=[^\n]*disk on fire\n$");
}

TEST(ReadinessNames, OwnAssetsAndBothEndsOfEveryEdge) {
  const std::vector<state::AssetEntry> own = {{.name = "stg"}, {.name = "mart"}};
  const std::vector<compile::graph::GraphEdge> edges = {{.from = "raw", .to = "stg"},
                                                        {.from = "stg", .to = "mart"},
                                                        {.from = "mart", .to = "left_out"}};
  // raw and left_out come from the edges alone; stg and mart occur in both inputs and still once
  // in the set.
  EXPECT_EQ(readiness_names(own, edges),
            (std::unordered_set<std::string>{"raw", "stg", "mart", "left_out"}));
  EXPECT_EQ(readiness_names({}, {}), std::unordered_set<std::string>{});
}

TEST_F(ControllerStepsTest, EveryFailedEvaluationIsNotifiedAndNothingElse) {
  auto runtime = *platform::task::Runtime::build();
  auto notifier = std::make_shared<RecordingNotifier>();
  const Reporting reporting{.notifier = notifier, .runtime = runtime.get()};
  // The task itself ends normally and its outcome holds the evaluation's error, unlike the
  // JoinError below, where the task gave no outcome.
  const auto failed = [] {
    return EvaluateTasks::Outcome(state::EvaluateCompletion{
        "a", state::EvaluateOutcome{std::unexpected(evaluate::EvaluateError{
                                        evaluate::EvaluateError::ParseCompiledAsset{"refused"}}),
                                    "", ""}});
  };
  state_.register_assets(std::vector<state::AssetEntry>{{.name = "a"}});
  // First what must not be notified, then two failures; the notifications are posted by tasks of
  // their own, which are waited for before the runtime goes (it drops those not started).
  (void)state_.next_spawnable(std::nullopt);  // marks it running when it is queued
  handle_evaluate_completion(
      state_,
      EvaluateTasks::Outcome(state::EvaluateCompletion{
          "a", state::EvaluateOutcome{evaluate::AssetEvalResult{.asset_name = "a"}, "", ""}}),
      reporting);
  // A cancelled task hands back no completion, so there is neither an asset name nor an evaluation
  // error to notify.
  handle_evaluate_completion(
      state_, std::unexpected(platform::task::JoinError{platform::task::JoinError::Cancelled{}}),
      reporting);
  for (int i = 0; i < 2; ++i) {
    (void)state_.next_spawnable(std::nullopt);
    handle_evaluate_completion(state_, failed(), reporting);
  }
  while (notifier->texts().size() < 2) std::this_thread::yield();
  // Once the runtime is gone no task can add a text, so the size checked below is final.
  runtime.reset();
  const std::vector<std::string> texts = notifier->texts();
  ASSERT_EQ(texts.size(), 2U);
  // Both failures carry the same error, so this holds whichever task ran first.
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(texts[0].rfind("[vesk] Asset `a` evaluation failed: ", 0), 0U) << texts[0];
}

}  // namespace
}  // namespace vesk::runtime::serve::controller
