/*
 * Checks run_sync, which takes an asset's lock, runs the workflow under it and gives the lock
 * back. A scripted lock records its calls, so the tests can compare the exact sequence of acquire
 * and release; a real lock on disk shows that the asset can be locked again afterwards. Whether a
 * stage ran is read from a marker file, and the waits between attempts are read back from the
 * sync_logs table. The plan holds plain pointers to the lock and the clock, so both must outlive
 * the run.
 */
#include "runtime/sync/run_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/sqlite/database.h"
#include "platform/task/runtime.h"
#include "runtime/storage/lock/local_sync_lock.h"
#include "support/dir_entries.h"
#include "support/frozen_clock.h"
#include "support/scripted_lock.h"
#include "support/temp_dir.h"

namespace vesk::runtime::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using storage::StorageError;
using storage::lock::LockTtl;
using test_support::ScriptedLock;
using test_support::TempDir;

const duration::Duration hour = duration::Duration::from_secs(3600);
constexpr std::string_view log_target = "vesk_core::test";

// An asset named "orders" whose sync runs `script` with sh; no sync at all with an empty script.
compile::CompiledAsset asset_running(const std::string& script) {
  compile::CompiledAsset asset;
  asset.metadata.name = "orders";
  // Leaves the on-drift list empty, which is what makes run_sync answer "sync spec not defined".
  if (script.empty()) return asset;
  compile::ResolvedOnDriftEntry entry;
  entry.conditions_ref = "checks";
  entry.sync.run = kind::SyncStep{.args = {"sh", "-c", script}};
  entry.sync_ref_name = "fix";
  asset.spec.on_drift.push_back(std::move(entry));
  return asset;
}

// Flattens an outcome into one comparable text: the error's message, or the verdict followed by
// stage and exit code, such as "failure run:3".
std::string text_of(const std::expected<SyncExecutionResult, SyncError>& result) {
  if (!result) return result.error().to_string();
  std::string text = result->success ? "success" : "failure";
  for (const StageResult& stage : result->stages) {
    text += " " + std::string(stage.stage.text()) + ":" + std::to_string(stage.exit_code);
  }
  return text;
}

class RunSync : public ::testing::Test {
 protected:
  // The one-shot sync's lock: one attempt, nothing recorded, no stop.
  static SyncLockPlan one_attempt(const storage::lock::SyncLock& lock) {
    // Name, ttl and holder reappear in the scripted lock's record as "acquire orders 60 holder-1".
    // The zero interval keeps the tests with two attempts from sleeping between them.
    return SyncLockPlan{.lock = &lock,
                        .name = "orders",
                        .ttl = LockTtl(60),
                        .holder_id = "holder-1",
                        .log_target = log_target,
                        .max_attempts = 1u,
                        .retry_interval_secs = 0u};
  }
  std::expected<SyncExecutionResult, SyncError> run(const SyncLockPlan& plan,
                                                    const compile::CompiledAsset& asset,
                                                    const SyncWorkflowHooks& hooks = {}) {
    return run_sync(*runtime_, plan, asset, SyncWorkflowInputs{.default_timeout = hour}, hooks);
  }

  fs::path mark() const { return dir_.path() / "ran"; }
  std::string touch_mark() const { return "touch '" + mark().string() + "'"; }
  fs::path state_dir() const { return dir_.path() / "state"; }

  // Every sync_logs row of the state directory: execution id, stage, asset, sync type, start.
  std::vector<std::vector<std::string>> rows() const {
    std::vector<std::vector<std::string>> found;
    // No database means that nothing was logged, which is a valid answer. It is opened below
    // without creating it, so looking for rows leaves no file behind.
    if (!fs::exists(state_dir() / "logs.db")) return found;
    auto database = platform::sqlite::Database::open(state_dir() / "logs.db", {.create = false});
    auto select = database.value().prepare(
        "SELECT execution_id, stage, asset_name, sync_type, started_at FROM sync_logs "
        "ORDER BY rowid");
    while (select.value().step().value()) {
      std::vector<std::string> row;
      // Five columns, in the order of the SELECT; a column added there needs this bound raised
      // too.
      for (int column = 0; column < 5; ++column) row.emplace_back(select->column_text(column));
      found.push_back(std::move(row));
    }
    return found;
  }

  TempDir dir_;
  // Declared after dir_ and therefore destroyed first, so the runtime is gone before the directory
  // is removed.
  std::unique_ptr<platform::task::Runtime> runtime_ =
      platform::task::Runtime::build({.worker_threads = 1}).value();
};

TEST_F(RunSync, OneAttemptAtTheLockThenTheWorkflowUnderIt) {
  struct Row {
    const char* name;
    std::deque<ScriptedLock::Answer> answers;
    std::string script;  // "" for an asset without a sync
    std::string outcome;
    std::vector<std::string> calls;
    bool ran;
  };
  const std::string acquire = "acquire orders 60 holder-1";
  const std::string release = "release orders holder-1";
  // A release is expected exactly where the acquire succeeded: giving back a lock that another
  // holder has, or that the store never granted, would be wrong.
  const Row rows_[] = {
      {"taken", {true}, touch_mark(), "success run:0", {acquire, release}, true},
      {"held_elsewhere",
       {false},
       touch_mark(),
       "failed to acquire sync lock for asset 'orders'",
       {acquire},
       false},
      {"store_fails",
       {std::unexpected(StorageError{StorageError::Io{"bucket unreachable"}})},
       touch_mark(),
       "lock storage error: I/O error: bucket unreachable",
       {acquire},
       false},
      // The asset's sync is looked for under the lock, which is given back after the refusal.
      {"no_sync",
       {true},
       "",
       "sync spec not defined for asset 'orders'",
       {acquire, release},
       false},
  };
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.name);
    // The marker of an earlier row would make a row that runs nothing look as if it had.
    fs::remove(mark());
    const ScriptedLock lock(row.answers);
    EXPECT_EQ(text_of(run(one_attempt(lock), asset_running(row.script))), row.outcome);
    EXPECT_EQ(lock.calls(), row.calls);
    EXPECT_EQ(fs::exists(mark()), row.ran);
  }
  // Nothing recorded anywhere: the plan has no wait log.
  EXPECT_THAT(test_support::dir_entries(dir_.path()), ::testing::IsEmpty());
}

TEST_F(RunSync, EveryWayOutOfTheStagesReleasesTheLock) {
  const storage::lock::LocalSyncLock lock(dir_.path() / "locks");
  const auto is_free = [&lock] {
    // Takes the lock as another holder and gives it back at once, so probing leaves it free for
    // the next run. A storage error counts as not free.
    const bool taken = lock.acquire("orders", LockTtl(60), "probe").value_or(false);
    if (taken) {
      EXPECT_TRUE(lock.release("orders", "probe"));
    }
    return taken;
  };

  EXPECT_EQ(text_of(run(one_attempt(lock), asset_running("exit 3"))), "failure run:3");
  EXPECT_TRUE(is_free());

  SyncWorkflowHooks throwing;
  // Stands in for the stage runner to throw out of the middle of the workflow. The exception must
  // reach the caller, and the lock must be released on the way; otherwise the probe below would
  // find it held.
  throwing.run_stages = [](auto&&...) -> std::expected<SyncExecutionResult, SyncError> {
    throw std::runtime_error("stage runner broke");
  };
  EXPECT_THROW(run(one_attempt(lock), asset_running("exit 0"), throwing), std::runtime_error);
  EXPECT_TRUE(is_free());

  // A stop that comes while the lock is taken: no stage starts, the lock is given back.
  std::stop_source stop;
  const ScriptedLock stopping({true}, [&stop] { stop.request_stop(); });
  SyncLockPlan plan = one_attempt(stopping);
  plan.stop = stop.get_token();
  // The attempt itself succeeded, so the stop has to be noticed after it, and the release is still
  // owed.
  EXPECT_EQ(text_of(run(plan, asset_running(touch_mark()))), "I/O error: Operation canceled");
  EXPECT_EQ(stopping.calls(),
            (std::vector<std::string>{"acquire orders 60 holder-1", "release orders holder-1"}));
  EXPECT_FALSE(fs::exists(mark()));
}

TEST_F(RunSync, RetriesRecordEachWaitAndTheSkipInTheWaitLog) {
  fs::create_directories(state_dir());
  // 2024-03-05T10:00:00Z.
  const test_support::FrozenClock clock(sys_days{year{2024} / March / 5} + hours{10});
  // Returns a plan that points at the caller's lock and at the clock above; the frozen clock gives
  // all rows the same start time.
  const auto retrying = [&](const ScriptedLock& lock) {
    SyncLockPlan plan = one_attempt(lock);
    plan.max_attempts = 2u;
    plan.wait_log = LockWaitLog{.state_dir = state_dir(), .clock = &clock};
    return plan;
  };
  const std::string at = "2024-03-05T10:00:00+00:00";

  // Held through both attempts: a wait, then the skip in its place for the last attempt.
  const ScriptedLock held({false});
  // One scripted answer serves both attempts, as the two recorded calls show: the last answer is
  // repeated.
  EXPECT_EQ(text_of(run(retrying(held), asset_running(touch_mark()))),
            "failed to acquire sync lock for asset 'orders'");
  EXPECT_EQ(held.calls().size(), 2u);
  EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{
                        {"holder-1", "lock_retry_1", "orders", "waiting", at},
                        {"holder-1", "lock_retry_2", "orders", "skipped", at}}));
  EXPECT_FALSE(fs::exists(mark()));

  // Freed after the first attempt: one wait, then the stages under the lock.
  fs::remove_all(state_dir());
  fs::create_directories(state_dir());
  const ScriptedLock freed({false, true});
  SyncLockPlan plan = retrying(freed);
  plan.holder_id = "holder-2";
  EXPECT_EQ(text_of(run(plan, asset_running(touch_mark()))), "success run:0");
  // The second attempt got the lock and left no row: the log records failed attempts, not
  // successful ones.
  EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{
                        {"holder-2", "lock_retry_1", "orders", "waiting", at}}));
  EXPECT_EQ(freed.calls().back(), "release orders holder-2");
}

}  // namespace
}  // namespace vesk::runtime::sync
