/*
 * Runs whole controllers on a real runtime, with locks and suspended records in a temporary
 * directory and readiness in memory. Each test builds a ControllerRun, replaces how evaluations or
 * sync stages are carried out, starts the controller as a task and ends it by shutdown or abort.
 * Latches tell the test when the controller has got far enough to be stopped. The result is then
 * read from what the readiness store recorded and, for the abort, from the lock file.
 */
#include "runtime/serve/controller/run_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/task/runtime.h"
#include "platform/task/watch.h"
#include "runtime/duration/duration.h"
#include "runtime/storage/local/local_suspended_store.h"
#include "runtime/storage/lock/local_sync_lock.h"
#include "support/compiled_asset_text.h"
#include "support/temp_dir.h"

namespace vesk::runtime::serve::controller {
namespace {

using test_support::compiled_asset;
using test_support::compiled_asset_text;
using test_support::on_drift_text;

// Readiness held in memory: `stored` is what read_all answers; every write_all is recorded.
class MemoryReadiness final : public storage::ReadinessStore {
 public:
  explicit MemoryReadiness(storage::ReadinessMap stored) : stored_(std::move(stored)) {}
  std::string debug_text() const override { return "MemoryReadiness"; }
  std::expected<void, storage::StorageError> write_all(
      const storage::ReadinessMap& readiness) const override {
    std::lock_guard lock(mu_);
    writes_.push_back(readiness);
    return {};
  }
  std::expected<storage::ReadinessMap, storage::StorageError> read_all() const override {
    // The store's methods are const, so the records are mutable; they are atomic or locked because
    // the controller calls from a thread other than the test's.
    ++reads_;
    return stored_;
  }
  int reads() const { return reads_; }
  std::vector<storage::ReadinessMap> writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  storage::ReadinessMap stored_;
  mutable std::atomic<int> reads_{0};
  mutable std::mutex mu_;
  mutable std::vector<storage::ReadinessMap> writes_;
};

// Evaluation tasks that end at once with `ready` and no conditions.
EvaluateSpawner evaluations_ending_with(bool ready) {
  return [ready](platform::task::TaskSet<state::EvaluateCompletion>& tasks,
                 const reconciler::TaskContext& context, reconciler::EvaluateTaskInputs inputs) {
    // The name is moved into the task, as inputs ends with this call while the task may run later.
    tasks.spawn(*context.runtime, [ready, asset = std::move(inputs.asset)] {
      evaluate::AssetEvalResult result{.asset_name = asset, .ready = ready};
      return state::EvaluateCompletion{asset, state::EvaluateOutcome{std::move(result), "", ""}};
    });
  };
}

// dir_ comes first and so is destroyed last, after the runtime whose tasks may still use paths
// below it.
class RunControllerTest : public ::testing::Test {
 protected:
  using ControllerHandle = platform::task::TaskHandle<std::expected<void, ServeError>>;

  // The caller keeps its own reference to readiness and reads the writes once the controller has
  // ended. The run holds a bare pointer to the fixture's runtime, so it must not outlive the
  // fixture.
  ControllerRun make_run(std::vector<state::AssetEntry> assets,
                         std::shared_ptr<MemoryReadiness> readiness) {
    ControllerRun run{
        .input = {.assets = std::move(assets)},
        // No limits; one attempt at a sync's lock, which these tests never find held.
        .settings = {.max_evaluate_concurrency = std::nullopt,
                     .max_sync_concurrency = std::nullopt,
                     .default_timeout = duration::Duration::from_secs(3600),
                     .lock_settings = {.ttl_secs = 60u,
                                       .retry_interval_secs = 0u,
                                       .max_attempts = 1u}},
        .stores = {std::make_shared<storage::lock::LocalSyncLock>(dir_.path() / "locks"),
                   std::make_shared<storage::local::LocalSuspendedStore>(dir_.path() / "suspended"),
                   std::move(readiness)},
        .shutdown = shutdown_.subscribe(),
        .tasks = {.runtime = runtime_.get()},
    };
    return run;
  }

  ControllerHandle start(ControllerRun run) {
    // The lambda is mutable so that the run can be moved out of it, which makes it good for one
    // call. The task's stop token is passed on, which is how abort() on the handle reaches the
    // controller.
    return runtime_->spawn_blocking([run = std::move(run)](std::stop_token stop) mutable {
      return run_controller(std::move(run), std::move(stop));
    });
  }
  test_support::TempDir dir_;
  std::unique_ptr<platform::task::Runtime> runtime_ = *platform::task::Runtime::build();
  platform::task::WatchSender<bool> shutdown_{false};
};

TEST_F(RunControllerTest, StoresOnlyTheReadinessOfItsOwnAssets) {
  // "b" belongs to another controller, which stores its own value; writing the restored one back
  // here could overwrite a newer one.
  auto readiness =
      std::make_shared<MemoryReadiness>(storage::ReadinessMap{{"a", false}, {"b", true}});
  auto run =
      make_run({{.name = "a", .compiled = compiled_asset(compiled_asset_text("a"))}}, readiness);
  std::latch evaluated(1);
  // The latch is captured by reference, which holds because the test waits for the controller
  // before the latch goes out of scope.
  run.spawn_evaluate = [&evaluated, inner = evaluations_ending_with(true)](
                           auto& tasks, const auto& context, auto inputs) {
    inner(tasks, context, std::move(inputs));
    // Counted once the task is spawned, not once it has finished. The shutdown may therefore
    // overtake the result, and the test checks that a is stored but not with which value.
    evaluated.count_down();
  };
  auto controller = start(std::move(run));
  evaluated.wait();
  shutdown_.send(true);
  auto ended = controller.wait();
  // There are two layers: the outer one tells whether the task ran to its end, the inner one
  // whether run_controller succeeded.
  ASSERT_TRUE(ended && *ended);
  ASSERT_EQ(readiness->writes().size(), 1U);
  EXPECT_EQ(readiness->writes()[0].count("b"), 0U);
  EXPECT_EQ(readiness->writes()[0].count("a"), 1U);
}

// Serve reads the store once for all its controllers: a controller given that read takes it
// over and does not read the store again.
TEST_F(RunControllerTest, TakesOverTheReadinessReadForTheRun) {
  auto readiness = std::make_shared<MemoryReadiness>(storage::ReadinessMap{{"a", false}});
  auto run =
      make_run({{.name = "a", .compiled = compiled_asset(compiled_asset_text("a"))}}, readiness);
  // The value differs from the store's false on purpose: were the store used instead, the false
  // would show in the write below.
  run.stored_readiness =
      std::make_shared<const StoredReadiness>(storage::ReadinessMap{{"a", true}});
  std::atomic<int> evaluations{0};
  run.spawn_evaluate = [&evaluations](auto&, const auto&, auto) { ++evaluations; };
  auto controller = start(std::move(run));
  // This may come before the controller has begun; make_run has already subscribed, so the value
  // is not missed.
  shutdown_.send(true);
  auto ended = controller.wait();
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ(readiness->reads(), 0);
  EXPECT_EQ(evaluations, 0);  // restored as ready: not evaluated at start
  ASSERT_EQ(readiness->writes().size(), 1U);
  // Readiness that was handed over is written at shutdown even though no evaluation took place.
  EXPECT_EQ(readiness->writes()[0], (storage::ReadinessMap{{"a", true}}));
}

TEST_F(RunControllerTest, AbortStopsTheStageReleasesTheLockAndStoresNothing) {
  auto readiness = std::make_shared<MemoryReadiness>(storage::ReadinessMap{});
  // With auto_sync set and an on-drift entry present, an evaluation that ends not ready makes the
  // controller start a sync by itself, which leads to the stage below.
  const std::string yaml = compiled_asset_text("a", "[" + on_drift_text("[]") + "]");
  auto run = make_run(
      {{.name = "a", .compiled = compiled_asset(yaml), .auto_sync = true, .has_on_drift = true}},
      readiness);
  run.spawn_evaluate = evaluations_ending_with(false);
  std::latch stage_started(1);
  // Takes the place of running the sync's commands: it reports that it has started and then blocks
  // until it is stopped.
  run.tasks.run_stages = [&stage_started](std::string_view, const kind::SyncSpec&,
                                          const std::optional<std::vector<sync::Stage>>&,
                                          const duration::Duration&,
                                          const sync::command::StageControl& control)
      -> std::expected<sync::SyncExecutionResult, sync::SyncError> {
    stage_started.count_down();
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate stays false and nothing notifies cv, so spurious wakeups go back to waiting
    // and a stop request is the one way out.
    cv.wait(lock, control.stop, [] { return false; });  // a stage that only a stop ends
    return std::unexpected(sync::SyncError{sync::SyncError::Io{"Operation canceled"}});
  };
  auto controller = start(std::move(run));
  // The lock is taken before the stages run, so from here on its file must exist.
  stage_started.wait();
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "locks" / "a.lock"));
  shutdown_.send(true);  // the controller now waits for the sync...
  controller.abort();    // ...until the grace period runs out
  auto ended = controller.wait();
  // Here the outer layer is the error, as the task was cancelled and has no result from
  // run_controller.
  EXPECT_FALSE(ended);  // cancelled
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "locks" / "a.lock"));
  // After a plain shutdown the map is written once, as the tests above show; an aborted run leaves
  // the store as it was.
  EXPECT_TRUE(readiness->writes().empty());
}

}  // namespace
}  // namespace vesk::runtime::serve::controller
