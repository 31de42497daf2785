/*
 * Checks how the conditions of an asset are evaluated, cached and reused, using shell commands,
 * cache files on disk and a clock that moves only when a test moves it. A YAML text is compiled,
 * then evaluated either by a direct call or as a spawned task. Results land in two caches: one
 * file per asset for the whole evaluation, and one file per condition that later evaluations may
 * reuse. Commands leave a trace on disk when they run, which is how a test tells a reused result
 * from a fresh one. Where a table of steps shares one fixture, clock, caches and run counts carry
 * over from row to row, so the order of its rows matters.
 */
#include "runtime/serve/reconciler/evaluate_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/log/filter.h"
#include "platform/log/logger.h"
#include "platform/task/runtime.h"
#include "platform/task/semaphore.h"
#include "platform/task/task_set.h"
#include "platform/time/format_time.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/serve/reconciler/condition_reuse.h"
#include "runtime/storage/local/local_cache.h"
#include "runtime/storage/local/local_condition_cache.h"
#include "support/compiled_asset_text.h"
#include "support/dir_entries.h"
#include "support/frozen_clock.h"
#include "support/proc_table.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace vesk::runtime::serve::reconciler {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using evaluate::AssetEvalResult;
using evaluate::ConditionResult;
using evaluate::ConditionStatus;
using storage::ConditionCacheEntry;
using test_support::compiled_asset;
using test_support::compiled_asset_text;
using test_support::dir_entries;
using test_support::on_drift_text;
using test_support::read_file;

// 2024-03-05T10:00:00Z.
const platform::time::SysTime frozen_now = sys_days{year{2024} / March / 5} + hours{10};

duration::Duration dur(const char* text) { return duration::Duration::parse(text).value(); }

// Folds success and failure into one string, so a single comparison covers both. An unexpected
// error then shows its message in the test output instead of a bare mismatch.
std::string text_of(const std::expected<AssetEvalResult, evaluate::EvaluateError>& result) {
  if (!result) return result.error().to_string();
  auto json = write_compact(*result);
  return json ? *json : json.error().to_string();
}

// The tasks are given the state directory in their context, resolved once by serve; they run in
// a project directory whose "vesk.yaml" names another one, which they never look at. The caches
// are local files whatever the backend.
class EvaluateTaskTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so dir_ exists before the project file is
  // written into it, and project_ is set before cwd_ enters it. elsewhere() may be called this
  // early because it reads only dir_.
  EvaluateTaskTest()
      : project_(dir_.write("project/vesk.yaml", "veskDir: " + elsewhere().string() +
                                                     "\nbackend: {type: s3, bucket: elsewhere}\n")
                     .parent_path()),
        cwd_(project_) {
    fs::create_directories(dir_.path() / "runs");
  }
  // Runs after each test body and before the members are destroyed, so the temporary directory is
  // still there to look into. If a task followed the project file instead of its context, the
  // directory would have been created and the test fails here.
  ~EvaluateTaskTest() override { EXPECT_FALSE(fs::exists(elsewhere())); }

  fs::path elsewhere() const { return dir_.path() / "elsewhere"; }

  fs::path state_dir() const { return dir_.path() / "state"; }
  // Without a cache directory of its own, an evaluation puts both caches here: "orders.json" for
  // the evaluation, and the directory "orders" with one file per condition.
  fs::path shared_cache() const { return state_dir() / "cache" / "evaluate"; }

  // A command condition that counts its runs in runs/{name} and exits with `exit_code`.
  std::string counted(const std::string& name, const std::string& extra = "",
                      int exit_code = 0) const {
    // Each run appends one line, so the file outlives the command and counts accumulate over a
    // whole test. The path is in single quotes for sh because the script itself is in double
    // quotes for YAML.
    const fs::path runs = dir_.path() / "runs" / name;
    return "{type: Command, name: " + name + ", run: [sh, -c, \"echo >> '" + runs.string() +
           "'; exit " + std::to_string(exit_code) + "\"]" + extra + "}";
  }
  // Counts newlines, one for each run. The tests also ask about conditions that have not run,
  // whose file does not exist, and expect 0.
  std::size_t runs(const std::string& name) const {
    std::size_t count = 0;
    for (char c : read_file(dir_.path() / "runs" / name)) count += c == '\n' ? 1 : 0;
    return count;
  }

  std::expected<AssetEvalResult, evaluate::EvaluateError> evaluate(
      const std::string& yaml, bool after_sync = false,
      const std::optional<fs::path>& cache_dir = std::nullopt) {
    const auto asset = compiled_asset(yaml);  // a text that does not read fails the test
    // The returned error is a placeholder that lets the caller go on to its own check.
    if (!asset)
      return std::unexpected(evaluate::EvaluateError{evaluate::EvaluateError::Cancelled{}});
    return evaluate_and_cache(context_, "orders", *asset, cache_dir, dur("1h"), after_sync);
  }

  // The order of these members matters. project_, cwd_ and the context's state directory derive
  // from dir_, so it comes first and is destroyed last, after the runtime whose tasks write into
  // it.
  test_support::TempDir dir_;
  fs::path project_;
  test_support::ScopedCwd cwd_;
  test_support::FrozenClock clock_{frozen_now};
  std::unique_ptr<platform::task::Runtime> runtime_ =
      platform::task::Runtime::build({.worker_threads = 2}).value();
  // Holds plain pointers to runtime_ and clock_, so it is declared after them. Moving clock_ in a
  // test is therefore seen by evaluations that use this context.
  TaskContext context_{.runtime = runtime_.get(), .clock = &clock_, .state_dir = state_dir()};
};

// A reused result keeps the time it was first evaluated. If reuse renewed that time, a condition
// checked often enough would never be evaluated again.
TEST_F(EvaluateTaskTest, ReusesEachResultForItsLifetimeFromWhenItWasEvaluated) {
  // "own" lives one minute, "inherited" the asset's hour.
  const std::string yaml =
      compiled_asset_text("orders",
                          "[" +
                              on_drift_text("[" + counted("own", ", evaluateCacheTtl: 1m") + ", " +
                                            counted("inherited") + "]") +
                              "]",
                          "", "evaluateCacheTtl: 1h");
  // `advance` is relative to the step before, while the run counts are totals since the start of
  // the test.
  struct Step {
    const char* name;
    seconds advance;
    bool after_sync;
    std::size_t own_runs;
    std::size_t inherited_runs;
  };
  // The steps fall at 0, 30, 70, 120, 120, 3719 and 3720 s. "own" runs at 0, 70, 120 and 3719 s,
  // "inherited" at 0, 120 and 3720 s. At 3719 s "inherited" is 3599 s old and still reused; one
  // second later its age equals the lifetime, which already counts as expired.
  const Step steps[] = {
      {"first", 0s, false, 1, 1},
      {"both_within", 30s, false, 1, 1},
      // Reused at 30 s, but evaluated at 0 s: a minute is up at 60 s, whatever reused it since.
      {"own_expired", 40s, false, 2, 1},
      {"own_again_within", 50s, false, 2, 1},
      {"after_sync_evaluates_all", 0s, true, 3, 2},
      {"hour_not_yet_up", 3599s, false, 4, 2},
      {"hour_up", 1s, false, 4, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock_.advance(step.advance);
    const auto result = evaluate(yaml, step.after_sync);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_TRUE(result->ready);
    EXPECT_EQ(runs("own"), step.own_runs);
    EXPECT_EQ(runs("inherited"), step.inherited_runs);
  }
  // Each stored entry is dated by the evaluation that made it.
  const auto stored = storage::local::LocalConditionCache(shared_cache()).read("orders");
  // The last runs were at 3719 s for "own" and 3720 s for "inherited". Counted from 10:00:00 that
  // gives 11:01:59 and 11:02:00, so the final step, which reused "own", left its date alone.
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("own").cached_at, "2024-03-05T11:01:59+00:00");
  EXPECT_EQ(stored->at("inherited").cached_at, "2024-03-05T11:02:00+00:00");
}

// Covers the choice of lifetime and the comparison with an entry's age, without running a command.
// The condition's own lifetime wins over the asset's, and with neither of them nothing is reused.
TEST_F(EvaluateTaskTest, ResolvedCacheEntriesAgainstTheirLifetimes) {
  struct Row {
    const char* name;
    const char* condition_ttl;  // "" for none
    const char* asset_ttl;      // "" for none
    std::string cached_at;
    bool reusable;
  };
  // Takes nanoseconds so that rows can pass seconds, minutes or milliseconds without losing
  // precision.
  const auto ago = [](nanoseconds span) {
    return platform::time::format_utc_timestamp(frozen_now - span);
  };
  // An entry is reusable while its age is below the lifetime: 59 s of 1m passes, 60 s does not.
  // One nanosecond in the future is refused, as is a time that does not parse. Offsets count:
  // 10:30 at +01:00 is 09:30 UTC, half an hour old and within 1h. The last lifetime, 100000 years,
  // is far more than a 64-bit count of nanoseconds holds (about 292 years), and must still come
  // out as not expired.
  const Row rows[] = {
      {"own_within", "1m", "", ago(59s), true},
      {"own_up", "1m", "", ago(60s), false},
      {"own_before_asset", "1m", "1h", ago(2min), false},
      {"asset_within", "", "1h", ago(2min), true},
      {"no_lifetime", "", "", ago(1s), false},
      {"cached_now", "1m", "", ago(0s), true},
      {"in_the_future", "1h", "", "2024-03-05T10:00:00.000000001+00:00", false},
      {"unreadable_time", "1h", "", "yesterday", false},
      {"other_offset", "1h", "", "2024-03-05T10:30:00+01:00", true},
      {"below_a_second_within", "1s 500ms", "", ago(1499ms), true},
      {"below_a_second_up", "1s 500ms", "", ago(1500ms), false},
      {"lifetime_past_any_clock", "100000y", "", "0001-01-01T00:00:00Z", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh directory for each row, so that an entry written for one row cannot answer for the
    // next.
    const test_support::TempDir cache_dir;
    const storage::local::LocalConditionCache cache(cache_dir.path());
    // An empty text leaves the key out altogether, so the row tests an absent lifetime and not an
    // empty value.
    const std::string own = std::string(row.condition_ttl).empty()
                                ? ""
                                : std::string(", evaluateCacheTtl: ") + row.condition_ttl;
    const std::string asset_ttl =
        std::string(row.asset_ttl).empty() ? "" : std::string("evaluateCacheTtl: ") + row.asset_ttl;
    const auto asset = compile::parse_compiled_asset(compiled_asset_text(
        "orders",
        "[" + on_drift_text("[{type: Command, name: c, run: [\"true\"]" + own + "}]") + "]", "",
        asset_ttl));
    ASSERT_TRUE(asset) << asset.error().to_string();
    // The stored status is drifted although the command `true` would give ready. A match further
    // down can therefore only come from the cache.
    const ConditionResult stored{"c", "Command",
                                 ConditionStatus{ConditionStatus::Drifted{"from the cache"}}};
    ASSERT_TRUE(cache.write_condition("orders", "c", ConditionCacheEntry{stored, row.cached_at}));
    // An entry of a condition the asset no longer has is never taken.
    ASSERT_TRUE(cache.write_condition("orders", "gone", ConditionCacheEntry{stored, ago(0s)}));

    const evaluate::CachedResults reusable = resolve_cached_conditions(*asset, cache, clock_);
    if (row.reusable) {
      // Exactly one result also shows that "gone" was left out, though its entry is newer than or
      // as new as that of "c".
      ASSERT_EQ(reusable.size(), 1u);
      EXPECT_EQ(reusable.at("c"), stored);
    } else {
      EXPECT_TRUE(reusable.empty());
    }
  }
}

// The same condition name may stand under several onDrift entries. The cache is keyed by name, so
// one stored result serves them all.
TEST_F(EvaluateTaskTest, AConditionOfTwoEntriesIsReusedWhole) {
  const test_support::TempDir cache_dir;
  const storage::local::LocalConditionCache cache(cache_dir.path());
  const std::string entry = on_drift_text("[{type: Command, name: c, run: [\"true\"]}]");
  const auto asset = compile::parse_compiled_asset(
      compiled_asset_text("orders", "[" + entry + ", " + entry + "]", "", "evaluateCacheTtl: 1h"));
  ASSERT_TRUE(asset) << asset.error().to_string();
  const ConditionResult stored{"c", "Command",
                               ConditionStatus{ConditionStatus::Drifted{"from the cache"}}};
  ASSERT_TRUE(cache.write_condition(
      "orders", "c",
      ConditionCacheEntry{stored, platform::time::format_utc_timestamp(frozen_now - 1s)}));
  const evaluate::CachedResults reusable = resolve_cached_conditions(*asset, cache, clock_);
  // One result, not two, for the two places where "c" appears. Its age of 1 s is well within the
  // asset's hour.
  ASSERT_EQ(reusable.size(), 1u);
  EXPECT_EQ(reusable.at("c"), stored);
}

TEST_F(EvaluateTaskTest, TaskYieldsItsOutcomeAndWritesBothCaches) {
  // A fraction of a second in the clock shows that the timestamps keep milliseconds: 10:00:00 plus
  // 1500 ms is written as 10:00:01.500.
  clock_.set(frozen_now + 1500ms);
  const fs::path cache_dir = dir_.path() / "evaluations";
  // Exit code 0 gives ready and 3 gives drifted with the code in its reason. A nonzero exit is a
  // result like any other, so the task still ends with an outcome and both conditions are cached.
  const std::string yaml = compiled_asset_text(
      "orders",
      "[" + on_drift_text("[" + counted("ok") + ", " + counted("bad", "", 3) + "]") + "]");
  platform::task::TaskSet<state::EvaluateCompletion> tasks;
  spawn_evaluate(tasks, context_,
                 EvaluateTaskInputs{.asset = "orders",
                                    .compiled = compiled_asset(yaml),
                                    .cache_dir = cache_dir,
                                    .default_timeout = dur("1h")});
  auto joined = tasks.join_next();
  // The outer value tells whether there was a task to join, the inner one whether it ended with a
  // completion or was cancelled. Both must hold before the completion is read.
  ASSERT_TRUE(joined && *joined);
  const state::EvaluateCompletion& completion = **joined;
  EXPECT_EQ(completion.asset, "orders");
  const auto* outcome = std::get_if<state::EvaluateOutcome>(&completion.end);
  ASSERT_NE(outcome, nullptr);
  const std::string expected =
      R"({"assetName":"orders","ready":false,"conditions":[)"
      R"({"conditionName":"ok","conditionType":"Command","status":{"state":"ready"}},)"
      R"({"conditionName":"bad","conditionType":"Command","status":)"
      R"({"state":"drifted","reason":"'sh' exited with code 3"}}]})";
  EXPECT_EQ(text_of(outcome->result), expected);
  // Start and finish are equal because the clock stands still during the evaluation.
  EXPECT_EQ(outcome->started_at, "2024-03-05T10:00:01.500+00:00");
  EXPECT_EQ(outcome->finished_at, "2024-03-05T10:00:01.500+00:00");

  // The evaluation cache in the task's directory, the condition cache in the state directory.
  EXPECT_EQ(dir_entries(cache_dir), std::vector<std::string>{"orders.json"});
  // Only the condition directory is here, since the evaluation file went to the task's own
  // directory. The second task below names no directory, so its "bare.json" appears beside
  // "orders".
  EXPECT_EQ(dir_entries(shared_cache()), std::vector<std::string>{"orders"});
  EXPECT_EQ(dir_entries(shared_cache() / "orders"),
            (std::vector<std::string>{"bad.json", "ok.json"}));
  const auto stored = storage::local::LocalConditionCache(shared_cache()).read("orders");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("bad").cached_at, "2024-03-05T10:00:01.500+00:00");

  // Without conditions: ready, an evaluation cache file, no condition cache.
  spawn_evaluate(tasks, context_,
                 EvaluateTaskInputs{.asset = "bare",
                                    .compiled = compiled_asset(compiled_asset_text("bare")),
                                    .default_timeout = dur("1h")});
  joined = tasks.join_next();
  ASSERT_TRUE(joined && *joined);
  EXPECT_EQ(text_of(std::get<state::EvaluateOutcome>((*joined)->end).result),
            R"({"assetName":"bare","ready":true,"conditions":[]})");
  EXPECT_EQ(dir_entries(shared_cache()), (std::vector<std::string>{"bare.json", "orders"}));
}

// An evaluation whose every condition is reused from the condition cache, with no connection or
// permit to wait for, is done by the call that starts it: its task has finished when the call
// returns, with the outcome a task on a thread of its own gives. Whatever must wait or run a
// condition still goes to a thread.
TEST_F(EvaluateTaskTest, AnEvaluationThatReusesEveryResultIsDoneAtOnce) {
  context_.cache_flusher = std::make_shared<CacheFlusher>();
  const fs::path cache_dir = dir_.path() / "evaluations";
  const std::string yaml = compiled_asset_text(
      "orders", "[" +
                    on_drift_text("[" + counted("hour", ", evaluateCacheTtl: 1h") + ", " +
                                  counted("minute", ", evaluateCacheTtl: 1m") + "]") +
                    "]");
  const auto compiled = compiled_asset(yaml);
  ASSERT_TRUE(compiled);
  platform::task::Semaphore connection(1);
  const std::string expected =
      R"({"assetName":"orders","ready":true,"conditions":[)"
      R"({"conditionName":"hour","conditionType":"Command","status":{"state":"ready"}},)"
      R"({"conditionName":"minute","conditionType":"Command","status":{"state":"ready"}}]})";
  // The run counts are totals since the start of the test, and `advance` is relative to the case
  // before.
  struct Case {
    const char* name;
    seconds advance;
    bool after_sync;
    bool permit_held;  // the asset's connection semaphore, with its one permit taken meanwhile
    bool at_once;
    std::size_t hour_runs;
    std::size_t minute_runs;
  };
  // The cases fall at 0, 10, 20, 30, 90 and 100 s. Both conditions run at 0 s and again at 30 s
  // after the sync. At 90 s both results are 60 s old, which ends the minute but not the hour, so
  // only "minute" runs, its third time. At 100 s that result is 10 s old and everything is reused.
  const Case cases[] = {
      {"first_evaluates_both", 0s, false, false, false, 1, 1},
      {"both_reused", 10s, false, false, true, 1, 1},
      {"both_reused_but_a_permit_to_wait_for", 10s, false, true, false, 1, 1},
      {"after_sync_evaluates_both", 10s, true, false, false, 2, 2},
      {"one_expired", 60s, false, false, false, 2, 3},
      {"both_reused_again", 10s, false, false, true, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.advance(c.advance);
    std::optional<platform::task::Semaphore::Permit> held;
    // Taken before the task is spawned, so the task finds no permit and has to wait even though
    // both of its results are reusable.
    if (c.permit_held) held = connection.try_acquire();
    platform::task::TaskSet<state::EvaluateCompletion> tasks;
    spawn_evaluate(
        tasks, context_,
        EvaluateTaskInputs{.asset = "orders",
                           .compiled = compiled,
                           .cache_dir = cache_dir,
                           .default_timeout = dur("1h"),
                           .semaphore = c.permit_held ? std::optional(connection) : std::nullopt,
                           .after_sync = c.after_sync});
    // Does not wait, so it yields a completion only if the task had already finished when the
    // spawning call returned.
    auto joined = tasks.try_join_next();
    EXPECT_EQ(joined.has_value(), c.at_once);
    // Must come before the blocking join: the task is waiting for the only permit, and joining it
    // while the permit is held here would never end.
    held.reset();
    if (!joined) joined = tasks.join_next();
    ASSERT_TRUE(joined && *joined);
    const auto& outcome = std::get<state::EvaluateOutcome>((*joined)->end);
    EXPECT_EQ(text_of(outcome.result), expected);
    const std::string now = platform::time::format_utc_timestamp(clock_.now());
    // The outcome is dated by this evaluation, also when its results were reused from earlier
    // ones.
    EXPECT_EQ(outcome.started_at, now);
    EXPECT_EQ(outcome.finished_at, now);
    EXPECT_EQ(read_file(cache_dir / "orders.json").empty(), false);
    EXPECT_EQ(runs("hour"), c.hour_runs);
    EXPECT_EQ(runs("minute"), c.minute_runs);
  }
}

// With serve's flusher the cache files are not forced one by one, so a crash can leave one empty
// or cut short. Such a file costs a fresh evaluation, never a changed result or a failed one, and
// the next write replaces it.
TEST_F(EvaluateTaskTest, CacheFilesACrashLeftUnreadableAreEvaluatedAgainAndReplaced) {
  context_.cache_flusher = std::make_shared<CacheFlusher>();
  const std::string yaml = compiled_asset_text(
      "orders", "[" + on_drift_text("[" + counted("ok", ", evaluateCacheTtl: 1h") + "]") + "]");
  const auto first = evaluate(yaml);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(runs("ok"), 1u);
  // The two states a crash may leave: an empty file, and JSON that breaks off in the middle of a
  // key.
  for (const char* left : {"", "{\"result\": {\"conditionNa"}) {
    SCOPED_TRACE(left);
    // Each stream is a temporary that closes at the end of its statement, so the damaged text is
    // on disk before the next evaluation reads it.
    std::ofstream(shared_cache() / "orders" / "ok.json", std::ios::trunc) << left;
    std::ofstream(shared_cache() / "orders.json", std::ios::trunc) << left;
    const std::size_t before = runs("ok");
    const auto again = evaluate(yaml);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(text_of(again), text_of(first));
    // The clock has not moved, so the entry would still be within its hour. The extra run is
    // caused by the unreadable file alone.
    EXPECT_EQ(runs("ok"), before + 1);
    EXPECT_TRUE(storage::local::LocalConditionCache(shared_cache()).read("orders"));
    EXPECT_TRUE(storage::local::LocalCache(shared_cache()).read("orders"));
  }
  const auto reused = evaluate(yaml);  // the rewritten entry is reused again
  ASSERT_TRUE(reused);
  // One first run and one for each of the two damaged states make 3. The last evaluation adds
  // none.
  EXPECT_EQ(runs("ok"), 3u);
}

TEST_F(EvaluateTaskTest, AFailedEvaluationWritesNothing) {
  // A regular file at this path keeps a cache directory from being created there, so writing the
  // evaluation cache fails.
  const fs::path blocked = dir_.write("blocked", "a file where the cache directory belongs");
  struct Row {
    const char* name;
    std::string yaml;
    std::optional<fs::path> cache_dir;
    std::string error;  // a regular expression
  };
  // The rows fail at three stages. The missing profiles directory stops the first before any
  // condition runs, the second fails at "empty" after "c" has run, and the third evaluates fully
  // and fails only when its result is written.
  const Row rows[] = {
      {"connection_cannot_open",
       compiled_asset_text("orders", "[" + on_drift_text("[" + counted("c") + "]") + "]",
                           "{type: dbt, name: wh, profile: p, profilesDir: " +
                               (dir_.path() / "none").string() + "}"),
       std::nullopt, "connection error: authentication failed: .*"},
      {"condition_fails",
       compiled_asset_text("orders", "[" +
                                         on_drift_text("[" + counted("c") +
                                                       ", {type: Command, name: "
                                                       "empty, run: []}]") +
                                         "]"),
       std::nullopt, "command error: condition 'empty' has an empty run list"},
      // The evaluation cache cannot be written: the result is dropped, and the condition cache is
      // left as it was.
      {"evaluation_cache_unwritable",
       compiled_asset_text("orders", "[" + on_drift_text("[" + counted("c") + "]") + "]"), blocked,
       "cache error: I/O error: .*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // MatchesRegex must match the whole text, hence the trailing `.*` where the end of a message
    // depends on the system.
    EXPECT_THAT(text_of(evaluate(row.yaml, false, row.cache_dir)),
                ::testing::MatchesRegex(row.error));
    // The default directory of both caches must not even be created. In the last row the
    // evaluation cache is aimed at `blocked`, so this check is about the condition cache there.
    EXPECT_FALSE(fs::exists(state_dir() / "cache"));
  }
  EXPECT_EQ(runs("c"), 2u);  // the failing condition's and the unwritable cache's evaluations
}

// The condition cache only saves work later, so failing to write it must not cost the caller a
// result that has already been computed. The evaluation cache is treated differently: its failure
// is an error.
TEST_F(EvaluateTaskTest, AConditionCacheThatCannotBeWrittenIsOnlyLogged) {
  const std::string yaml =
      compiled_asset_text("orders", "[" + on_drift_text("[" + counted("c") + "]") + "]");
  dir_.write("state/cache/evaluate/orders", "a file where the asset's directory belongs");
  // The fixture's runtime has threads: the child starts afresh rather than from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, 0 if the evaluation succeeded, and its stderr is
  // matched for the warning. `_Exit` ends it without running destructors or exit handlers. The
  // logger is installed inside the child, so logging in the parent test process is unchanged.
  EXPECT_EXIT(
      {
        platform::log::install(platform::log::Filter(), false);
        const auto result = evaluate(yaml, false, dir_.path() / "evaluations");
        std::_Exit(result ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "WARN failed to write condition cache asset=orders error=");
}

TEST_F(EvaluateTaskTest, AnAbandonedTaskGivesBackItsPermitAndWritesNothing) {
  const fs::path started = dir_.path() / "started";
  const fs::path release = dir_.path() / "release";
  // Creates `started` to say that it is running, then polls every 50 ms until `release` exists.
  // The test thus decides when the abort comes and when the command may end.
  const std::string waiter = "{type: Command, name: wait, run: [sh, -c, \"touch '" +
                             started.string() + "'; while [ ! -e '" + release.string() +
                             "' ]; do sleep 0.05; done\"]}";
  // "before" stands ahead of the waiting condition, so its run count shows whether the evaluation
  // got as far as running conditions.
  const std::string yaml = compiled_asset_text(
      "orders", "[" + on_drift_text("[" + counted("before") + ", " + waiter + "]") + "]");
  const fs::path cache_dir = dir_.path() / "evaluations";
  platform::task::Semaphore connection(1);

  // Abandoned while it waits for its connection's permit: nothing runs.
  {
    // Holding the only permit keeps the task from starting its evaluation. The permit is given
    // back at the end of this block, which the second half needs in order to run at all.
    auto held = connection.try_acquire();
    ASSERT_TRUE(held);
    platform::task::TaskSet<state::EvaluateCompletion> tasks;
    spawn_evaluate(tasks, context_,
                   EvaluateTaskInputs{.asset = "orders",
                                      .compiled = compiled_asset(yaml),
                                      .default_timeout = dur("1h"),
                                      .semaphore = connection});
    tasks.abort_all();
    auto joined = tasks.join_next();
    ASSERT_TRUE(joined);
    ASSERT_FALSE(*joined);
    EXPECT_TRUE(joined->error().is_cancelled());
  }
  EXPECT_EQ(runs("before"), 0u);

  // Abandoned while a condition runs: the permit comes back and no cache is written.
  {
    platform::task::TaskSet<state::EvaluateCompletion> tasks;
    spawn_evaluate(tasks, context_,
                   EvaluateTaskInputs{.asset = "orders",
                                      .compiled = compiled_asset(yaml),
                                      .cache_dir = cache_dir,
                                      .default_timeout = dur("1h"),
                                      .semaphore = connection});
    // Waits until the command is known to be running, so that the abort falls in the middle of a
    // condition and not before it.
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(started); }));
    // No permit is left because the running task holds it. Without this check, the count of 1
    // after the abort would not show that anything was given back.
    EXPECT_EQ(connection.available(), 0u);
    tasks.abort_all();
    auto joined = tasks.join_next();
    ASSERT_TRUE(joined);
    ASSERT_FALSE(*joined);
    EXPECT_TRUE(joined->error().is_cancelled());
  }
  EXPECT_EQ(connection.available(), 1u);
  // "before" had finished with a result when the abort came, yet nothing of it is stored: results
  // are not written one by one as the conditions end.
  EXPECT_EQ(runs("before"), 1u);
  EXPECT_FALSE(fs::exists(cache_dir));
  EXPECT_FALSE(fs::exists(state_dir() / "cache"));
  // The abandoned condition's child is left to run to its end, and is reaped then.
  dir_.write("release", "");
  // Waits for the shell to see `release`, exit and be reaped, so that no child outlives the test
  // and the temporary directory it polls.
  EXPECT_TRUE(test_support::eventually([] { return test_support::own_children().empty(); }));
}

}  // namespace
}  // namespace vesk::runtime::serve::reconciler
