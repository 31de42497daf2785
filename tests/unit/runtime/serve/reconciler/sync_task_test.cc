#include "runtime/serve/reconciler/sync_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/log/filter.h"
#include "platform/log/logger.h"
#include "platform/task/runtime.h"
#include "platform/task/semaphore.h"
#include "platform/task/task_set.h"
#include "runtime/duration/duration.h"
#include "runtime/log/log_store.h"
#include "runtime/storage/lock/local_sync_lock.h"
#include "runtime/sync/execute_sync_core.h"
#include "support/compiled_asset_text.h"
#include "support/dir_entries.h"
#include "support/frozen_clock.h"
#include "support/proc_table.h"
#include "support/scoped_cwd.h"
#include "support/scripted_lock.h"
#include "support/temp_dir.h"

namespace vesk::runtime::serve::reconciler {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using notify::NotifyError;
using notify::NotifyEvent;
using storage::StorageError;
using sync::SyncError;
using sync::SyncExecutionResult;
using test_support::compiled_asset;
using test_support::compiled_asset_text;
using test_support::read_file;
using test_support::ScriptedLock;

// 2024-03-05T10:00:00Z.
const platform::time::SysTime frozen_now = sys_days{year{2024} / March / 5} + hours{10};

// A notifier that records the texts of its events and answers with `answer`.
class RecordingNotifier final : public notify::Notifier {
 public:
  explicit RecordingNotifier(std::expected<void, NotifyError> answer = {}) : answer_(answer) {}

  std::expected<void, NotifyError> notify(const NotifyEvent& event) override {
    std::lock_guard lock(mu_);
    texts_.push_back(event.text());
    return answer_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mu_);
    return texts_;
  }

 private:
  const std::expected<void, NotifyError> answer_;
  mutable std::mutex mu_;
  std::vector<std::string> texts_;  // guarded by mu_
};

// The compiled text of "orders" whose first onDrift entry's sync runs `script` with sh, and whose
// second entry's sync would mark that it ran.
std::string asset_syncing(const std::string& script, const fs::path& second_mark) {
  const auto entry = [](const std::string& run) {
    return "{conditions: [], conditionsRef: checks, sync: {run: {type: Command, args: [sh, -c, \"" +
           run + "\"]}}, syncRefName: build}";
  };
  return compiled_asset_text(
      "orders", "[" + entry(script) + ", " + entry("touch '" + second_mark.string() + "'") + "]");
}

std::string text_of(const std::expected<SyncExecutionResult, SyncError>& result) {
  if (!result) return result.error().to_string();
  std::string text = "success=" + std::string(result->success ? "true" : "false") + " stages=";
  for (const sync::StageResult& stage : result->stages) {
    text += std::string(stage.stage.text()) + ":" + std::to_string(stage.exit_code) + ",";
  }
  return text;
}

// The lock-wait rows go to the log database of the state directory the tasks' context names,
// resolved once by serve. The tests run in a project directory whose "vesk.yaml" names another
// one, which the tasks never look at.
class SyncTaskTest : public ::testing::Test {
 protected:
  SyncTaskTest()
      : project_(dir_.write("project/vesk.yaml", "veskDir: " + elsewhere().string() + "\n")
                     .parent_path()),
        cwd_(project_) {
    fs::create_directories(state_dir());
  }
  ~SyncTaskTest() override { EXPECT_FALSE(fs::exists(elsewhere())); }

  fs::path elsewhere() const { return dir_.path() / "elsewhere"; }

  fs::path state_dir() const { return dir_.path() / "state"; }
  fs::path mark() const { return dir_.path() / "second-entry-ran"; }

  SyncTaskInputs inputs(const std::string& script,
                        std::shared_ptr<const storage::lock::SyncLock> lock,
                        LockSettings settings = {
                            .ttl_secs = 60u, .retry_interval_secs = 0u, .max_attempts = 2u}) const {
    return SyncTaskInputs{.asset = "orders",
                          .compiled = compiled_asset(asset_syncing(script, mark())),
                          .default_timeout = duration::Duration::from_secs(3600),
                          .sync_lock = std::move(lock),
                          .lock_settings = settings,
                          .notifier = notifier_};
  }

  // Every sync_logs row: execution id, stage, asset, sync type, start.
  std::vector<std::vector<std::string>> rows() const {
    std::vector<std::vector<std::string>> found;
    if (!fs::exists(state_dir() / "logs.db")) return found;
    auto store = log::LogStore::open(state_dir() / "logs.db", state_dir() / "logs");
    if (!store) return found;
    auto select = store->database().prepare(
        "SELECT execution_id, stage, asset_name, sync_type, started_at FROM sync_logs "
        "ORDER BY rowid");
    while (select && select->step().value_or(false)) {
      std::vector<std::string> row;
      for (int column = 0; column < 5; ++column) row.emplace_back(select->column_text(column));
      found.push_back(std::move(row));
    }
    return found;
  }

  // A local lock of the state directory, and another holder's live lock on "orders" in it.
  std::shared_ptr<storage::lock::LocalSyncLock> lock_held_elsewhere() const {
    auto lock = std::make_shared<storage::lock::LocalSyncLock>(state_dir() / "locks");
    EXPECT_EQ(lock->acquire("orders", storage::lock::LockTtl(3600), "other-holder"), true);
    return lock;
  }
  // Whether "orders" is free: a new holder can take it (and then gives it back).
  static bool is_free(const storage::lock::SyncLock& lock) {
    const bool taken = lock.acquire("orders", storage::lock::LockTtl(60), "probe").value_or(false);
    if (taken) {
      EXPECT_TRUE(lock.release("orders", "probe"));
    }
    return taken;
  }

  test_support::TempDir dir_;
  fs::path project_;
  test_support::ScopedCwd cwd_;
  test_support::FrozenClock clock_{frozen_now};
  std::unique_ptr<platform::task::Runtime> runtime_ =
      platform::task::Runtime::build({.worker_threads = 2}).value();
  TaskContext context_{.runtime = runtime_.get(), .clock = &clock_, .state_dir = state_dir()};
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
};

TEST_F(SyncTaskTest, ALockHeldThroughEveryAttemptSkipsTheSync) {
  const auto lock = lock_held_elsewhere();
  SyncTaskInputs held =
      inputs("exit 0", lock, {.ttl_secs = 60u, .retry_interval_secs = 1u, .max_attempts = 2u});
  const auto started = steady_clock::now();
  const auto result = resolve_and_sync(context_, held, {});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_GE(steady_clock::now() - started, 1s);  // one pause, between the two attempts
  EXPECT_EQ(text_of(result), "success=true stages=");
  EXPECT_EQ(result->asset_name, "orders");

  // One row per attempt under the lock execution id, which the result carries; the last wait has
  // become the skip.
  const auto written = rows();
  ASSERT_EQ(written.size(), 2u);
  const std::string& lock_id = written[0][0];
  EXPECT_EQ(result->execution_id, lock_id);
  EXPECT_EQ(written[0], (std::vector<std::string>{lock_id, "lock_retry_1", "orders", "waiting",
                                                  "2024-03-05T10:00:00+00:00"}));
  EXPECT_EQ(written[1], (std::vector<std::string>{lock_id, "lock_retry_2", "orders", "skipped",
                                                  "2024-03-05T10:00:00+00:00"}));
  EXPECT_EQ(notifier_->texts(),
            std::vector<std::string>{
                "[vesk] Asset `orders` sync skipped: lock for ref `orders` unavailable after "
                "retries"});
  // Nothing ran, and the other holder still holds its lock.
  EXPECT_FALSE(fs::exists(mark()));
  EXPECT_FALSE(is_free(*lock));
}

TEST_F(SyncTaskTest, NoAttemptAtAllSkipsAtOnce) {
  const auto lock =
      std::make_shared<ScriptedLock>(std::deque<std::expected<bool, StorageError>>{true});
  const auto result = resolve_and_sync(
      context_,
      inputs("exit 0", lock, {.ttl_secs = 60u, .retry_interval_secs = 0u, .max_attempts = 0u}), {});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(text_of(result), "success=true stages=");
  EXPECT_TRUE(lock->calls().empty());
  const auto written = rows();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], (std::vector<std::string>{result->execution_id, "lock_retry_0", "orders",
                                                  "skipped", "2024-03-05T10:00:00+00:00"}));
  EXPECT_EQ(notifier_->texts().size(), 1u);
}

TEST_F(SyncTaskTest, ALockFreedBetweenAttemptsIsTakenAndReleasedUnderItsId) {
  const auto lock =
      std::make_shared<ScriptedLock>(std::deque<std::expected<bool, StorageError>>{false, true});
  const auto result = resolve_and_sync(context_, inputs("exit 0", lock), {});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(text_of(result), "success=true stages=run:0,");
  // The first entry's sync ran, never the second's.
  EXPECT_FALSE(fs::exists(mark()));

  const auto written = rows();
  ASSERT_EQ(written.size(), 1u);
  const std::string& lock_id = written[0][0];
  EXPECT_EQ(written[0][1], "lock_retry_1");
  EXPECT_EQ(written[0][3], "waiting");
  EXPECT_EQ(lock->calls(), (std::vector<std::string>{"acquire orders 60 " + lock_id,
                                                     "acquire orders 60 " + lock_id,
                                                     "release orders " + lock_id}));
  // The stages ran under an execution id of their own.
  EXPECT_NE(result->execution_id, lock_id);
  EXPECT_TRUE(notifier_->texts().empty());
}

TEST_F(SyncTaskTest, EveryWayOutOfTheStagesReleasesTheLock) {
  auto lock = std::make_shared<storage::lock::LocalSyncLock>(state_dir() / "locks");
  // A stage that fails: the result reports it, the lock is free again.
  const auto failed = resolve_and_sync(context_, inputs("exit 3", lock), {});
  EXPECT_EQ(text_of(failed), "success=false stages=run:3,");
  EXPECT_TRUE(is_free(*lock));

  // A stage runner that throws: the task reports the failure under its asset's name.
  context_.run_stages = [](auto&&...) -> std::expected<SyncExecutionResult, SyncError> {
    throw std::runtime_error("stage runner broke");
  };
  platform::task::TaskSet<state::SyncCompletion> tasks;
  spawn_sync(tasks, context_, inputs("exit 0", lock));
  auto joined = tasks.join_next();
  ASSERT_TRUE(joined && *joined);
  EXPECT_EQ((*joined)->asset, "orders");
  const auto* failure = std::get_if<state::TaskFailure>(&(*joined)->end);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->message, "task panicked: stage runner broke");
  EXPECT_TRUE(is_free(*lock));
  EXPECT_TRUE(rows().empty());
}

TEST_F(SyncTaskTest, ErrorsBeforeTheStagesEndTheTaskWithoutARow) {
  struct Row {
    const char* name;
    std::string yaml;
    std::expected<bool, StorageError> lock_answer;
    std::string error;
    bool lock_touched;
  };
  const Row rows_[] = {
      {"lock_store_fails", asset_syncing("exit 0", mark()),
       std::unexpected(StorageError{StorageError::Io{"bucket unreachable"}}),
       "I/O error: I/O error: bucket unreachable", true},
      {"no_on_drift_entry", compiled_asset_text("orders"), true,
       "sync spec not defined for asset 'orders'", false},
  };
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.name);
    const auto lock = std::make_shared<ScriptedLock>(
        std::deque<std::expected<bool, StorageError>>{row.lock_answer});
    SyncTaskInputs task = inputs("exit 0", lock);
    task.compiled = compiled_asset(row.yaml);
    const auto result = resolve_and_sync(context_, task, {});
    EXPECT_EQ(text_of(result), row.error);
    EXPECT_EQ(lock->calls().size(), row.lock_touched ? 1u : 0u);
  }
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(notifier_->texts().empty());
}

TEST_F(SyncTaskTest, AnAbortEndsEveryWaitAndKillsTheStageBeforeTheRelease) {
  const auto abort_when = [this](SyncTaskInputs task, const std::function<bool()>& ready) {
    platform::task::TaskSet<state::SyncCompletion> tasks;
    spawn_sync(tasks, context_, std::move(task));
    EXPECT_TRUE(ready());
    tasks.abort_all();
    auto joined = tasks.join_next();
    EXPECT_TRUE(joined && !*joined && joined->error().is_cancelled());
  };

  // Waiting for the connection's permit: the lock is never asked for.
  {
    platform::task::Semaphore connection(1);
    auto held = connection.try_acquire();
    const auto lock =
        std::make_shared<ScriptedLock>(std::deque<std::expected<bool, StorageError>>{true});
    SyncTaskInputs task = inputs("exit 0", lock);
    task.semaphore = connection;
    abort_when(std::move(task), [] { return true; });
    EXPECT_TRUE(lock->calls().empty());
  }

  // While the lock is found held elsewhere: no wait is recorded and no pause begins.
  {
    std::stop_source stop;
    const auto lock = std::make_shared<ScriptedLock>(
        std::deque<std::expected<bool, StorageError>>{false}, [&stop] { stop.request_stop(); });
    const auto result = resolve_and_sync(
        context_,
        inputs("exit 0", lock, {.ttl_secs = 60u, .retry_interval_secs = 3600u, .max_attempts = 2u}),
        stop.get_token());
    EXPECT_EQ(text_of(result), "I/O error: Operation canceled");
    EXPECT_EQ(lock->calls().size(), 1u);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(notifier_->texts().empty());
  }

  // In the pause between two attempts: no skip is recorded or notified.
  {
    const auto lock =
        std::make_shared<ScriptedLock>(std::deque<std::expected<bool, StorageError>>{false});
    abort_when(
        inputs("exit 0", lock, {.ttl_secs = 60u, .retry_interval_secs = 3600u, .max_attempts = 2u}),
        [this] { return test_support::eventually([this] { return rows().size() == 1; }); });
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(notifier_->texts().empty());
  }

  // While the lock is being taken: no stage starts, and the lock is given back.
  {
    std::stop_source stop;
    const auto lock = std::make_shared<ScriptedLock>(
        std::deque<std::expected<bool, StorageError>>{true}, [&stop] { stop.request_stop(); });
    int stage_runs = 0;
    TaskContext counting = context_;
    counting.run_stages =
        [&stage_runs](auto&&...) -> std::expected<SyncExecutionResult, SyncError> {
      ++stage_runs;
      return SyncExecutionResult{};
    };
    const auto result = resolve_and_sync(counting, inputs("exit 0", lock), stop.get_token());
    EXPECT_EQ(text_of(result), "I/O error: Operation canceled");
    EXPECT_EQ(stage_runs, 0);
    ASSERT_EQ(lock->calls().size(), 2u);
    EXPECT_THAT(lock->calls()[1], ::testing::StartsWith("release orders "));
  }

  // While a stage runs: the stage is killed, then the lock released.
  {
    const fs::path pid_file = dir_.path() / "stage.pid";
    auto lock = std::make_shared<storage::lock::LocalSyncLock>(state_dir() / "locks");
    abort_when(inputs("echo $$ > '" + pid_file.string() + "'; exec sleep 600", lock), [&] {
      return test_support::eventually([&] { return !read_file(pid_file).empty(); });
    });
    const pid_t stage = std::stoi(read_file(pid_file));
    EXPECT_EQ(::kill(stage, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(is_free(*lock));
  }
}

TEST_F(SyncTaskTest, ShutdownEndsEveryWaitAndStartsNoStageButLetsRunningStagesFinish) {
  std::stop_source shutdown;
  TaskContext context = context_;
  context.shutdown = shutdown.get_token();
  int stage_runs = 0;
  context.run_stages = [&stage_runs](auto&&... args) {
    ++stage_runs;
    return sync::execute_sync_core(args...);
  };
  // Runs the task on a thread of its own and requests the shutdown once `ready` holds.
  const auto shut_down_when = [&](const SyncTaskInputs& task, const std::function<bool()>& ready) {
    std::expected<SyncExecutionResult, SyncError> result;
    std::jthread runner([&] { result = resolve_and_sync(context, task, {}); });
    EXPECT_TRUE(ready());
    shutdown.request_stop();
    runner.join();
    return result;
  };
  const LockSettings long_pause{.ttl_secs = 60u, .retry_interval_secs = 3600u, .max_attempts = 2u};

  // Waiting for the connection's permit: the lock is never asked for.
  {
    platform::task::Semaphore connection(1);
    auto held = connection.try_acquire();
    const auto lock =
        std::make_shared<ScriptedLock>(std::deque<std::expected<bool, StorageError>>{true});
    SyncTaskInputs task = inputs("exit 0", lock);
    task.semaphore = connection;
    EXPECT_EQ(text_of(shut_down_when(task, [] { return true; })), "I/O error: Operation canceled");
    EXPECT_TRUE(lock->calls().empty());
    shutdown = std::stop_source();
    context.shutdown = shutdown.get_token();
  }

  // Begun after the shutdown: the lock is never asked for.
  {
    const auto lock =
        std::make_shared<ScriptedLock>(std::deque<std::expected<bool, StorageError>>{true});
    shutdown.request_stop();
    EXPECT_EQ(text_of(resolve_and_sync(context, inputs("exit 0", lock), {})),
              "I/O error: Operation canceled");
    EXPECT_TRUE(lock->calls().empty());
    shutdown = std::stop_source();
    context.shutdown = shutdown.get_token();
  }

  // In the pause between two attempts: no further attempt, row or notice.
  {
    const auto lock =
        std::make_shared<ScriptedLock>(std::deque<std::expected<bool, StorageError>>{false});
    EXPECT_EQ(
        text_of(shut_down_when(
            inputs("exit 0", lock, long_pause),
            [this] { return test_support::eventually([this] { return rows().size() == 1; }); })),
        "I/O error: Operation canceled");
    EXPECT_EQ(lock->calls().size(), 1u);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(notifier_->texts().empty());
    shutdown = std::stop_source();
    context.shutdown = shutdown.get_token();
  }

  // The lock taken after the shutdown began: no stage starts, and the lock is given back.
  {
    const auto lock =
        std::make_shared<ScriptedLock>(std::deque<std::expected<bool, StorageError>>{true},
                                       [&shutdown] { shutdown.request_stop(); });
    EXPECT_EQ(text_of(resolve_and_sync(context, inputs("exit 0", lock), {})),
              "I/O error: Operation canceled");
    ASSERT_EQ(lock->calls().size(), 2u);
    EXPECT_THAT(lock->calls()[1], ::testing::StartsWith("release orders "));
    shutdown = std::stop_source();
    context.shutdown = shutdown.get_token();
  }
  EXPECT_EQ(stage_runs, 0);

  // A stage already running goes on to its end, and the lock is released after it.
  {
    const fs::path started = dir_.path() / "started";
    const fs::path release = dir_.path() / "release";
    auto lock = std::make_shared<storage::lock::LocalSyncLock>(state_dir() / "locks");
    const std::string script = "touch '" + started.string() + "'; while [ ! -e '" +
                               release.string() + "' ]; do sleep 0.05; done";
    std::expected<SyncExecutionResult, SyncError> result;
    std::jthread runner([&] { result = resolve_and_sync(context, inputs(script, lock), {}); });
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(started); }));
    shutdown.request_stop();
    EXPECT_FALSE(is_free(*lock));
    dir_.write("release", "");
    runner.join();
    EXPECT_EQ(text_of(result), "success=true stages=run:0,");
    EXPECT_TRUE(is_free(*lock));
  }
  EXPECT_EQ(stage_runs, 1);
}

TEST_F(SyncTaskTest, EventsOfLockWaitsAndSkips) {
  // The state directory named by the project file does not exist: no row can be written.
  fs::remove_all(state_dir());
  const auto lock =
      std::make_shared<ScriptedLock>(std::deque<std::expected<bool, StorageError>>{false});
  notifier_ = std::make_shared<RecordingNotifier>(
      std::unexpected(NotifyError{NotifyError::MissingToken{}}));
  const SyncTaskInputs task = inputs("exit 0", lock);
  // The fixture's runtime has threads: the child starts afresh rather than from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::log::install(platform::log::Filter({{"", platform::log::LevelFilter::info}}),
                               false);
        const auto result = resolve_and_sync(context_, task, {});
        std::_Exit(result && result->success ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      " INFO lock held, waiting sync_ref=orders asset=orders attempt=1 max_attempts=2\n"
      "[^\n]* WARN failed to open log store for lock skip log error=sqlite error: [^\n]*\n"
      "[^\n]* INFO lock held, waiting sync_ref=orders asset=orders attempt=2 max_attempts=2\n"
      "[^\n]* WARN failed to open log store for lock skip log error=[^\n]*\n"
      "[^\n]* WARN skipping sync, lock unavailable asset=orders sync_ref=orders attempts=2\n"
      "[^\n]* WARN failed to open log store for lock skip log error=[^\n]*\n"
      "[^\n]* WARN notification failed error=SLACK_BOT_TOKEN environment variable not set\n$");
}

}  // namespace
}  // namespace vesk::runtime::serve::reconciler
