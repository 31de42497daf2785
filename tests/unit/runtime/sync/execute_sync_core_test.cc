/*
 * Runs real child processes through execute_sync_core and checks stage order, environment,
 * captured output, exit codes, time limits, stops and interrupts. Specs are built mostly from sh
 * scripts that leave evidence behind: text on their streams, a marker file that must not appear,
 * or a pid file through which the test finds the process group. Two outcomes are kept apart: a
 * stage that started and ended badly gives a result with success false, while one that could not
 * start, ran out of time or was stopped turns the call into an error. Checks on live processes
 * poll, since kills and file writes take effect with a delay.
 */
#include "runtime/sync/execute_sync_core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/host_interrupts.h"
#include "support/dir_entries.h"
#include "support/net/scratch.h"
#include "support/proc_table.h"
#include "support/temp_dir.h"

namespace vesk::runtime::sync {
namespace {

namespace fs = std::filesystem;
using duration::Duration;
using kind::SyncSpec;
using kind::SyncStep;
using subprocess::EnvMap;
using test_support::read_file;

// value() throws on text that does not parse, so a mistyped literal stops the test instead of
// yielding some other limit.
Duration span(const char* text) { return Duration::parse(text).value(); }

// Long enough that no script here reaches it; tests that are not about time limits pass it as the
// default.
const Duration hour = span("1h");

SyncStep shell(std::string script, EnvMap env = {},
               std::optional<Duration> timeout = std::nullopt) {
  // The script is one argument to sh -c, so the shell splits and expands it; paths pasted into it
  // need their own quotes.
  return SyncStep{.args = {"sh", "-c", std::move(script)},
                  .env = std::move(env),
                  .timeout = std::move(timeout)};
}

// The lines "NAME=value" of `env` output as a map.
std::map<std::string, std::string> parse_env(const std::string& output) {
  std::map<std::string, std::string> entries;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first '=', so "A=b=c" gives A the value "b=c". Lines without '=' are dropped,
    // and a repeated name keeps its last value.
    const auto equals = line.find('=');
    if (equals != std::string::npos) entries[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return entries;
}

// The pid a stage wrote to `path` (its process group id, as every stage leads its own group).
pid_t read_pid(const fs::path& path) {
  std::string text;
  // The shell's redirection creates the file before echo fills it, so the file can exist and still
  // be empty. Waiting for the final newline makes sure the whole number is there. If it never
  // comes, the expectation is recorded and stol then throws on an empty text.
  EXPECT_TRUE(test_support::eventually([&] {
    text = read_file(path);
    return !text.empty() && text.back() == '\n';
  }));
  return static_cast<pid_t>(std::stol(text));
}

bool group_gone(pid_t group) {
  // Polls because a killed process does not vanish at the instant the signal is sent.
  return test_support::eventually([&] { return test_support::live_group_members(group).empty(); });
}

TEST(ExecuteSyncCore, RunsStagesInOrderWithTheirEnvironmentAndTraceContext) {
  test_support::TempDir dir;
  test_support::net::ScopedEnv host;
  host.set("VESK_TEST_PARENT", "from-host");
  host.set("VESK_TEST_SECRET", "must-not-leak");
  const std::string order = (dir.path() / "order").string();
  const auto stage = [&](const char* name, EnvMap env = {}) {
    // The path travels in the environment, so the script needs no knowledge of it; ORDER is
    // therefore in the allowed list below. The closing "exec env" prints the stage's environment
    // to its stdout, where the loop below reads it.
    env["ORDER"] = order;
    return shell(std::string("echo ") + name + " >> \"$ORDER\"; exec env", std::move(env));
  };
  // The pre stage tries to set the two variables that the sync itself provides. The checks below
  // expect the sync's own values in all three stages, so the spec's entries must lose. The
  // identity must not show up as the asset name either.
  const SyncSpec spec{
      .pre = stage("pre", {{"VESK_EXECUTION_ID", "not-the-id"}, {"TRACEPARENT", "00-x-y-01"}}),
      .run = stage("run", {{"STEP_VAR", "x-${VESK_TEST_PARENT}"}}),
      .post = stage("post"),
      .identity = "ignored"};

  auto result = execute_sync_core("orders", spec, std::nullopt, hour);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->asset_name, "orders");
  EXPECT_EQ(read_file(order), "pre\nrun\npost\n");
  ASSERT_EQ(result->stages.size(), 3u);

  std::string trace_id = result->execution_id;
  // The trace id is the execution id without its dashes, which must leave 32 digits.
  std::erase(trace_id, '-');
  ASSERT_EQ(trace_id.size(), 32u);
  // A closed list instead of a check for the one secret: whatever else leaks from the host's
  // environment fails too, and is named in the message.
  const std::set<std::string> allowed = {"PATH",
                                         "HOME",
                                         "USER",
                                         "LOGNAME",
                                         "LANG",
                                         "LC_ALL",
                                         "LC_CTYPE",
                                         "TZ",
                                         "TMPDIR",
                                         "PWD",
                                         "ORDER",
                                         "STEP_VAR",
                                         "VESK_EXECUTION_ID",
                                         "TRACEPARENT"};
  std::set<std::string> spans;
  const Stage expected_stages[] = {Stage::pre, Stage::run, Stage::post};
  for (std::size_t i = 0; i < 3; ++i) {
    const StageResult& stage_result = result->stages[i];
    SCOPED_TRACE(std::string(stage_result.stage.text()));
    EXPECT_EQ(stage_result.stage, expected_stages[i]);
    EXPECT_EQ(stage_result.exit_code, 0);
    EXPECT_EQ(stage_result.args.at(0), "sh");
    EXPECT_LE(stage_result.started_at, stage_result.finished_at);
    const auto env = parse_env(stage_result.stdout_text);
    for (const auto& [name, value] : env) EXPECT_TRUE(allowed.contains(name)) << name;
    EXPECT_EQ(env.at("VESK_EXECUTION_ID"), result->execution_id);
    const std::string& traceparent = env.at("TRACEPARENT");
    // 55 is the length of version, trace id, span id and flags with their dashes: 2+1+32+1+16+1+2.
    // Asserted before the cuts below, since substr throws when its start lies past the end.
    ASSERT_EQ(traceparent.size(), 55u) << traceparent;
    EXPECT_EQ(traceparent.substr(0, 3), "00-");
    EXPECT_EQ(traceparent.substr(3, 32), trace_id);
    EXPECT_EQ(traceparent.substr(52), "-01");
    // The span id starts after "00-", the 32 digits and a dash: 3+32+1 = 36. Putting the three ids
    // in a set makes a repeated one show up as a smaller size.
    spans.insert(traceparent.substr(36, 16));
  }
  EXPECT_EQ(spans.size(), 3u);  // a span of its own for every stage
  // The template is filled from the host's environment although VESK_TEST_PARENT itself is not
  // handed to the stage: it is missing from the allowed list.
  EXPECT_EQ(parse_env(result->stages[1].stdout_text).at("STEP_VAR"), "x-from-host");
}

TEST(ExecuteSyncCore, AFailingStageEndsTheSyncWithItsResult) {
  test_support::TempDir dir;
  const fs::path marker = dir.path() / "post-ran";
  const SyncSpec spec{.pre = shell("echo ready"),
                      .run = shell("echo broken >&2; exit 2"),
                      .post = shell("touch '" + marker.string() + "'")};
  auto result = execute_sync_core("a", spec, std::nullopt, hour);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_FALSE(result->success);
  // Pre and run are listed, the failed one included; post was never started, so it has no entry at
  // all.
  ASSERT_EQ(result->stages.size(), 2u);
  EXPECT_EQ(result->stages[0].stdout_text, "ready\n");
  EXPECT_EQ(result->stages[1].exit_code, 2);
  EXPECT_EQ(result->stages[1].stderr_text, "broken\n");
  EXPECT_FALSE(fs::exists(marker));

  // A filter that leaves no stage is an empty success.
  auto none = execute_sync_core("a", SyncSpec{.run = shell("exit 1")},
                                std::vector<Stage>{Stage::post}, hour);
  // The run script would exit with 1, so success here also shows that it was left out; the filter
  // names post, which this spec does not have.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->success);
  EXPECT_TRUE(none->stages.empty());
}

TEST(ExecuteSyncCore, ReportsHowEachStageEnded) {
  struct Row {
    const char* name;
    SyncStep step;
    int exit_code;
    const char* out;
  };
  // An exit code of -1 stands for a stage that a signal ended. The script's \377 is the byte 0xFF,
  // which is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD. The expected literal is
  // split before "b" because a hex escape would otherwise swallow that letter as one more digit.
  // In the last row printf reuses its format for the second argument, and $HOME stays as written
  // because no shell expands it.
  const Row rows[] = {
      {"exit_3", shell("exit 3"), 3, ""},
      {"signal", shell("kill -TERM $$"), -1, ""},
      {"invalid_utf8", shell("printf 'a\\377b'"), 0,
       "a\xEF\xBF\xBD"
       "b"},
      {"stdin_is_empty", SyncStep{.args = {"cat"}}, 0, ""},
      {"program_on_path_without_shell", SyncStep{.args = {"printf", "%s|", "a b", "$HOME"}}, 0,
       "a b|$HOME|"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Should cat wait for input instead of finding its stdin at an end, this limit turns the hang
    // into a failed row.
    auto result = execute_sync_core("a", SyncSpec{.run = row.step}, std::nullopt, span("30s"));
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_EQ(result->stages.size(), 1u);
    EXPECT_EQ(result->stages[0].exit_code, row.exit_code);
    EXPECT_EQ(result->success, row.exit_code == 0);
    EXPECT_EQ(result->stages[0].stdout_text, row.out);
  }
}

TEST(ExecuteSyncCore, DrainsSeveralMegabytesOnBothStreams) {
  // Large writes alternate between the streams, so a reader that drains one stream to its end
  // before the other would block the child forever.
  const SyncSpec spec{.run = shell("head -c 3000000 /dev/zero | tr '\\0' e >&2; "
                                   "head -c 5000000 /dev/zero | tr '\\0' o; "
                                   "head -c 2000000 /dev/zero | tr '\\0' E >&2")};
  // A child blocked on a full pipe would end in a time-out error here instead of hanging the test
  // run.
  auto result = execute_sync_core("a", spec, std::nullopt, span("5m"));
  ASSERT_TRUE(result) << result.error().to_string();
  const StageResult& stage = result->stages.at(0);
  EXPECT_EQ(stage.exit_code, 0);
  EXPECT_EQ(stage.stdout_text, std::string(5000000, 'o'));
  // The letter changes between the first and second write to stderr, so bytes lost or joined in
  // the wrong order show as well as a wrong total.
  EXPECT_EQ(stage.stderr_text, std::string(3000000, 'e') + std::string(2000000, 'E'));
}

TEST(ExecuteSyncCore, StageThatCannotStartFailsTheWholeSync) {
  test_support::TempDir dir;
  const fs::path not_executable = dir.write("script.sh", "#!/bin/sh\nexit 0\n");
  const fs::path marker = dir.path() / "started";
  struct Row {
    const char* name;
    SyncStep run;
    std::string error;
  };
  // The length 3 keeps the NUL inside the string, which would otherwise end at "a". Arguments are
  // counted from the program at 0, hence "argument 1". The script with the undefined variable
  // would leave the marker if its shell were started before the environment is resolved.
  const Row rows[] = {
      {"missing_program", SyncStep{.args = {"vesk-no-such-program", "x"}},
       "failed to spawn process: vesk-no-such-program: No such file or directory (os error 2)"},
      {"not_executable", SyncStep{.args = {not_executable.string()}},
       "failed to spawn process: " + not_executable.string() + ": Permission denied (os error 13)"},
      {"empty_args", SyncStep{.args = {}},
       "failed to spawn process: step has no program (empty args)"},
      {"nul_in_argument", SyncStep{.args = {"echo", std::string("a\0b", 3)}},
       "failed to spawn process: echo: nul byte found in argument 1"},
      {"undefined_variable",
       shell("touch '" + marker.string() + "'", {{"X", "${VESK_TEST_UNDEFINED_VARIABLE}"}}),
       "subprocess env resolution error: undefined environment variable "
       "'VESK_TEST_UNDEFINED_VARIABLE' referenced in ${...} template"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The pre stage succeeds; the failing run stage still turns the whole sync into an error.
    const SyncSpec spec{.pre = shell("true"), .run = row.run};
    auto result = execute_sync_core("a", spec, std::nullopt, hour);
    // Success maps to "", which matches no row, so a sync that wrongly succeeds fails the
    // comparison without error() being called on a value.
    EXPECT_EQ(result ? "" : result.error().to_string(), row.error);
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST(EffectiveTimeout, StepThenSpecThenDefault) {
  struct Row {
    const char* name;
    std::optional<Duration> step;
    std::optional<Duration> spec;
    std::uint64_t seconds;
  };
  // All three rows pass the one-hour default to the call, so 1800 and 45 also show that it gives
  // way to a limit set closer to the step.
  const Row rows[] = {
      {"spec_only", std::nullopt, span("30m"), 1800},
      {"step_wins", span("45s"), span("30m"), 45},
      {"default", std::nullopt, std::nullopt, 3600},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The program is never started; effective_timeout works from the limits alone.
    const SyncSpec spec{.run = SyncStep{.args = {"true"}, .timeout = row.step},
                        .timeout = row.spec};
    EXPECT_EQ(effective_timeout(spec, spec.run, hour).secs(), row.seconds);
  }
}

TEST(ExecuteSyncCore, TimeLimitsOfStepSpecAndDefaultKillTheStage) {
  struct Row {
    const char* name;
    SyncSpec spec;
    Duration default_timeout;
    const char* error;
  };
  // The message gives whole seconds, rounded down: 1200ms reads as 1s, 300ms and 200ms as 0s. It
  // names the stage that was running, so the last row also shows that run finished before post hit
  // the limit.
  const Row rows[] = {
      {"step_limit_beats_spec",
       SyncSpec{.run = shell("sleep 30", {}, span("1200ms")), .timeout = span("1h")}, hour,
       "sync step 'run' timed out after 1s"},
      {"spec_limit_beats_default",
       SyncSpec{.pre = shell("sleep 30"), .run = shell("true"), .timeout = span("300ms")}, hour,
       "sync step 'pre' timed out after 0s"},
      {"default_limit", SyncSpec{.run = shell("true"), .post = shell("sleep 30")}, span("200ms"),
       "sync step 'post' timed out after 0s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = execute_sync_core("a", row.spec, std::nullopt, row.default_timeout);
    EXPECT_EQ(result ? "" : result.error().to_string(), row.error);
  }
  // A limit too far away to reach is no limit.
  auto far = execute_sync_core("a", SyncSpec{.run = shell("true")}, std::nullopt,
                               Duration::from_secs(UINT64_MAX));
  // Added to a clock reading, UINT64_MAX seconds would overflow; a deadline wrapped into the past
  // would have ended even this short stage.
  ASSERT_TRUE(far) << far.error().to_string();
}

TEST(ExecuteSyncCore, TimeOutKillsTheWholeProcessGroup) {
  test_support::TempDir dir;
  const fs::path pid_file = dir.path() / "pids";
  // The stage itself exits at once; the background processes it leaves keep its output open, so
  // the stage lasts until its time limit. It writes their pids, then its own last.
  const std::string pids = "'" + pid_file.string() + "'";
  // In sh, $! is the pid of the latest background process and $$ that of the shell itself, so the
  // file holds the two sleeps and then the shell.
  const SyncSpec spec{.run = shell("sleep 300 & echo $! >> " + pids + "; sleep 300 & echo $! >> " +
                                       pids + "; echo $$ >> " + pids,
                                   {}, span("700ms"))};
  auto result = execute_sync_core("a", spec, std::nullopt, hour);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "sync step 'run' timed out after 0s");

  std::vector<pid_t> background;
  std::istringstream lines(read_file(pid_file));
  for (std::string line; std::getline(lines, line);) background.push_back(std::stoi(line));
  ASSERT_EQ(background.size(), 3u);
  // The last line is the shell's own pid and so the group's id. It is taken off the list because
  // the group check covers it, which leaves the two sleeps to be looked up by pid.
  const pid_t group = background.back();
  background.pop_back();
  EXPECT_TRUE(group_gone(group));
  // Each background process is gone (or an orphan waiting to be reaped by whoever adopted it).
  EXPECT_TRUE(test_support::eventually([&] {
    for (const test_support::ProcEntry& entry : test_support::list_processes()) {
      for (pid_t pid : background) {
        if (entry.pid == pid && entry.state != 'Z') return false;
      }
    }
    return true;
  }));
}

TEST(ExecuteSyncCore, AbandonedSyncKillsTheRunningStageGroup) {
  test_support::TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  const fs::path marker = dir.path() / "post-ran";
  // "wait" keeps the shell alive beside its background sleep, so the group has two members while
  // the stage runs.
  const SyncSpec spec{.run = shell("echo $$ > '" + pid_file.string() + "'; sleep 300 & wait"),
                      .post = shell("touch '" + marker.string() + "'")};
  std::stop_source stop;
  // Written by the runner thread and read after join(), which orders the two without a lock. It is
  // declared before the thread because the thread refers to it.
  std::optional<std::expected<SyncExecutionResult, SyncError>> result;
  std::jthread runner([&] {
    // The call blocks until the stage ends, so it needs a thread of its own while the test watches
    // and then stops it.
    result = execute_sync_core("a", spec, std::nullopt, hour,
                               command::StageControl{.stop = stop.get_token()});
  });
  const pid_t group = read_pid(pid_file);
  // Stopping before the sleep exists would prove nothing about the rest of the group, so the test
  // waits for both the shell and its child.
  ASSERT_TRUE(test_support::eventually(
      [&] { return test_support::live_group_members(group).size() >= 2; }));
  stop.request_stop();
  runner.join();
  // Two layers: the optional must have been filled, and the expected inside it must hold an error.
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().to_string(), "I/O error: Operation canceled (os error 125)");
  EXPECT_TRUE(group_gone(group));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(ExecuteSyncCore, PassesInterruptsOnToTheStageGroup) {
  test_support::TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  const fs::path marker = dir.path() / "post-ran";
  // The shell is replaced by sleep, which SIGINT ends.
  const SyncSpec spec{.run = shell("echo $$ > '" + pid_file.string() + "'; exec sleep 300"),
                      .post = shell("touch '" + marker.string() + "'")};
  std::atomic<int> asked{0};
  // Says yes once the pid file has content, so the interrupt cannot arrive before the script has
  // run; an existing but empty file is not enough. The count shows that the callback was consulted
  // at all.
  const command::StageControl control{.interrupt_requested = [&] {
    ++asked;
    return fs::exists(pid_file) && !read_file(pid_file).empty();
  }};
  auto result = execute_sync_core("a", spec, std::nullopt, hour, control);
  // Unlike a stop, an interrupt leaves a result behind: the stage is listed with -1 for the
  // signal, the sync counts as failed, and post does not start.
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_FALSE(result->success);
  ASSERT_EQ(result->stages.size(), 1u);
  EXPECT_EQ(result->stages[0].exit_code, -1);
  EXPECT_GT(asked.load(), 0);
  EXPECT_FALSE(fs::exists(marker));
}

// The host's interrupt reaches a stage as it reaches all running work: announced, not handed
// down. One that comes before the stage starts, once the sync's control is made, reaches it too.
TEST(ExecuteSyncCore, AnnouncedHostInterruptsReachTheStageGroup) {
  test_support::TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  const fs::path marker = dir.path() / "post-ran";
  for (const bool before_the_stage : {false, true}) {
    SCOPED_TRACE(before_the_stage ? "before the stage" : "while it runs");
    // A pid left from an earlier round would let read_pid return before this round's stage has
    // started.
    fs::remove(pid_file);
    const SyncSpec spec{.run = shell("echo $$ > '" + pid_file.string() + "'; exec sleep 300"),
                        .post = shell("touch '" + marker.string() + "'")};
    // Has to be made before the announcement below, since an early interrupt counts for this sync
    // only once its control exists.
    const command::StageControl control;
    if (before_the_stage) platform::process::announce_host_interrupt();
    // Announces from a second thread because execute_sync_core blocks this one, and waits for the
    // pid so that the interrupt meets a running stage.
    std::jthread interrupter([&] {
      if (before_the_stage) return;
      read_pid(pid_file);
      platform::process::announce_host_interrupt();
    });
    auto result = execute_sync_core("a", spec, std::nullopt, hour, control);
    interrupter.join();
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_FALSE(result->success);
    ASSERT_EQ(result->stages.size(), 1u);
    EXPECT_EQ(result->stages[0].exit_code, -1);
    EXPECT_FALSE(fs::exists(marker));
  }
}

}  // namespace
}  // namespace vesk::runtime::sync
