/*
 * Runs Command conditions as real child processes and compares the whole outcome as text: the
 * result's JSON on success, the error's message otherwise. The fixture passes its conditions to
 * evaluate_asset in one entry, with neither a connection nor a log. Scripts leave evidence in
 * files under a temporary directory, such as their arguments, environment or pid, and the tests
 * read it once the call has returned. The timeout tests use those pids to look in the process
 * table for what is left. The last test calls command::evaluate_command directly, because a
 * deadline and a stop token can be handed to it there.
 */
#include "runtime/evaluate/command/evaluate_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/task/runtime.h"
#include "runtime/evaluate/evaluate_asset.h"
#include "support/dir_entries.h"
#include "support/on_drift_entry.h"
#include "support/proc_table.h"
#include "support/temp_dir.h"

namespace vesk::runtime::evaluate {
namespace {

namespace fs = std::filesystem;
using duration::Duration;
using subprocess::EnvMap;
using test_support::read_file;

// The result is taken without a check, so the text has to be a duration that parses.
Duration dur(const char* text) { return Duration::parse(text).value(); }

// Leaving out the timeout makes the default limit given to evaluate_asset apply to the condition.
kind::DesiredCondition command(std::string name, std::vector<std::string> run, EnvMap env = {},
                               std::optional<Duration> timeout = std::nullopt) {
  return kind::DesiredCondition{kind::CommandCondition{.name = std::move(name),
                                                       .run = std::move(run),
                                                       .env = std::move(env),
                                                       .timeout = std::move(timeout)}};
}

// The program is /bin/sh whatever the script runs, so drift reasons name '/bin/sh' and the
// script's exit status is the one judged.
kind::DesiredCondition shell(std::string name, std::string script, EnvMap env = {},
                             std::optional<Duration> timeout = std::nullopt) {
  return command(std::move(name), {"/bin/sh", "-c", std::move(script)}, std::move(env),
                 std::move(timeout));
}

// Puts the conditions into a single entry in the order given.
std::vector<compile::ResolvedOnDriftEntry> entries(std::vector<kind::DesiredCondition> conditions) {
  return {test_support::on_drift_entry(std::move(conditions))};
}

// The variables of a file of "NAME=value" lines.
std::map<std::string, std::string> read_environment(const fs::path& path) {
  std::map<std::string, std::string> variables;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    const auto equals = line.find('=');
    // Splits at the first '=', so "A=b=c" gives A the value "b=c". A line without '=' is skipped,
    // which also drops the tail of a value that spans lines.
    if (equals != std::string::npos) variables[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return variables;
}

// A child that has ended but has not been waited for keeps its place in the process table, so an
// empty answer means that it was reaped.
std::optional<test_support::ProcEntry> own_child(pid_t pid) {
  for (const auto& entry : test_support::own_children()) {
    if (entry.pid == pid) return entry;
  }
  return std::nullopt;
}

// Sets a host variable for the length of a test.
class ScopedEnv {
 public:
  // Overwrites a value already set, and the destructor removes the variable instead of restoring
  // it. Use names that the host does not need afterwards.
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  // Not a copy: the text must outlive this object, as the string literals used here do.
  const char* name_;
};

class EvaluateCommand : public ::testing::Test {
 protected:
  // The one-hour default is far longer than any script used with it here should take, so a timeout
  // has to come from a limit that the test sets itself.
  std::expected<AssetEvalResult, EvaluateError> evaluate(
      std::vector<kind::DesiredCondition> conditions, const Duration& default_timeout = dur("1h")) {
    const auto on_drift = entries(std::move(conditions));
    return evaluate_asset(*runtime_, "orders", on_drift, nullptr, default_timeout, nullptr);
  }
  // Turns success and failure alike into text, so one comparison also shows what came back when it
  // was the wrong kind.
  static std::string text(const std::expected<AssetEvalResult, EvaluateError>& outcome) {
    if (!outcome) return outcome.error().to_string();
    auto json = write_compact(*outcome);
    return json ? *json : json.error().to_string();
  }

  // Built anew for each test, since GoogleTest makes a fresh fixture object every time.
  std::unique_ptr<platform::task::Runtime> runtime_ =
      platform::task::Runtime::build({.worker_threads = 2}).value();
  test_support::TempDir dir_;
};

TEST_F(EvaluateCommand, ExitStatusDecidesTheStatus) {
  const fs::path checks = dir_.path() / "bin";
  fs::create_directories(checks);
  // Exits with 4, a code no other row uses, so the reason proves that this script ran.
  const fs::path check = dir_.write("bin/vesk-check", "#!/bin/sh\nexit 4\n");
  fs::permissions(check, fs::perms::owner_all);
  // The file exists but lacks the execute bit, so starting it fails with error 13 rather than the
  // error 2 of a missing file.
  const fs::path plain = dir_.write("plain", "not a program\n");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  struct Row {
    const char* name;
    kind::DesiredCondition condition;
    std::string expected;  // the result's JSON, or the error's text
  };
  // A program that ran gives a result, ready for 0 and drifted otherwise, while one that could not
  // start gives an error. A shell that kills itself has no exit code, so the word "signal" takes
  // the number's place. The two vesk-check rows differ in the condition's PATH alone: with the
  // directory in front the program is found and exits with 4, without it the spawn fails.
  const Row rows[] = {
      {"exit_0_is_ready", shell("c", "exit 0"),
       R"({"assetName":"orders","ready":true,"conditions":[{"conditionName":"c",)"
       R"("conditionType":"Command","status":{"state":"ready"}}]})"},
      {"exit_3_drifts_naming_program_and_code", shell("c", "exit 3"),
       R"({"assetName":"orders","ready":false,"conditions":[{"conditionName":"c",)"
       R"("conditionType":"Command","status":{"state":"drifted",)"
       R"("reason":"'/bin/sh' exited with code 3"}}]})"},
      {"exit_255", shell("c", "exit 255"),
       R"({"assetName":"orders","ready":false,"conditions":[{"conditionName":"c",)"
       R"("conditionType":"Command","status":{"state":"drifted",)"
       R"("reason":"'/bin/sh' exited with code 255"}}]})"},
      {"signal_drifts_with_the_word_signal", shell("c", "kill -TERM $$"),
       R"({"assetName":"orders","ready":false,"conditions":[{"conditionName":"c",)"
       R"("conditionType":"Command","status":{"state":"drifted",)"
       R"("reason":"'/bin/sh' exited with code signal"}}]})"},
      {"program_found_on_the_child_path",
       command("c", {"vesk-check"}, {{"PATH", checks.string() + ":${PATH}"}}),
       R"({"assetName":"orders","ready":false,"conditions":[{"conditionName":"c",)"
       R"("conditionType":"Command","status":{"state":"drifted",)"
       R"("reason":"'vesk-check' exited with code 4"}}]})"},
      {"program_not_on_the_child_path", command("c", {"vesk-check"}),
       "command error: failed to spawn 'vesk-check': No such file or directory (os error 2)"},
      {"missing_program", command("c", {"/nonexistent/vesk-program", "arg"}),
       "command error: failed to spawn '/nonexistent/vesk-program': No such file or directory "
       "(os error 2)"},
      {"not_executable", command("c", {plain.string()}),
       "command error: failed to spawn '" + plain.string() + "': Permission denied (os error 13)"},
      {"empty_run_list", command("c", {}), "command error: condition 'c' has an empty run list"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text(evaluate({row.condition})), row.expected);
  }
}

TEST_F(EvaluateCommand, ArgumentsReachTheProgramAsTheyAre) {
  const fs::path out = dir_.path() / "args";
  // The "sh" after the script becomes $0, so "$@" holds the four arguments behind it. Had
  // something expanded or split them on the way, "$HOME", "a b" and "*" would come out
  // differently.
  auto outcome = evaluate({command(
      "c", {"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$OUT\"", "sh", "$HOME", "a b", "*", ""},
      {{"OUT", out.string()}})});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  // printf repeats its format for each argument, so the empty last one adds a bare "|" and the
  // text ends in two.
  EXPECT_EQ(read_file(out), "$HOME|a b|*||");
}

TEST_F(EvaluateCommand, ChildSeesTheAllowListAndItsOwnEnvOnly) {
  // GREETING refers to this variable, so its value may reach the child inside GREETING but not
  // under its own name.
  ScopedEnv secret("VESK_EVALUATE_TEST_SECRET", "s3cret");
  // Nothing refers to this one, so neither its name nor its value may show up.
  ScopedEnv stray("VESK_EVALUATE_TEST_STRAY", "stray");
  const fs::path out = dir_.path() / "environ";
  // The shell's environment block as the child received it (before the shell adds PWD).
  auto outcome = evaluate({shell("c", "tr '\\0' '\\n' < /proc/$$/environ > \"$OUT\"",
                                 {{"OUT", out.string()},
                                  {"GREETING", "hello ${VESK_EVALUATE_TEST_SECRET}!"},
                                  {"PLAIN", "$HOME and $"},
                                  {"PATH", "${PATH}:/opt/vesk"}})});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  ASSERT_TRUE(outcome->ready);

  // PLAIN keeps its dollar signs: just the ${NAME} form is a template.
  std::map<std::string, std::string> expected = {
      {"OUT", out.string()}, {"GREETING", "hello s3cret!"}, {"PLAIN", "$HOME and $"}};
  for (const char* name :
       {"PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TZ", "TMPDIR"}) {
    // An allowed name that the host lacks must be absent in the child too, not present with an
    // empty value.
    if (const char* value = std::getenv(name)) expected[name] = value;
  }
  // Has to follow the loop, which stored the host's plain PATH; the condition's own entry wins
  // over the inherited one. The host has a PATH at this point, as an undefined ${PATH} would have
  // failed the evaluation above.
  expected["PATH"] = std::string(std::getenv("PATH")) + ":/opt/vesk";
  // Comparing whole maps catches a leaked variable as well as a missing one.
  EXPECT_EQ(read_environment(out), expected);
}

TEST_F(EvaluateCommand, BadEnvironmentFailsAndStartsNothing) {
  struct Row {
    const char* name;
    EnvMap env;
    const char* error;
  };
  // The first three rows fail while a value is resolved, the last on the key itself, although its
  // value is plain text.
  const Row rows[] = {
      {"undefined_reference",
       {{"X", "${VESK_EVALUATE_TEST_UNDEFINED}"}},
       "subprocess env resolution error: undefined environment variable "
       "'VESK_EVALUATE_TEST_UNDEFINED' referenced in ${...} template"},
      {"unclosed_template",
       {{"X", "abc${HOME"}},
       "subprocess env resolution error: invalid ${...} template: unclosed '${' template"},
      {"bad_name_in_template",
       {{"X", "${A-B}"}},
       "subprocess env resolution error: invalid ${...} template: invalid variable name 'A-B' in "
       "${...} template"},
      {"bad_key",
       {{"1BAD", "x"}},
       "subprocess env resolution error: invalid environment variable name '1BAD': must match "
       "[A-Za-z_][A-Za-z0-9_]*"},
  };
  // The script would create this file, so its absence shows that the environment is checked before
  // the child starts.
  const fs::path marker = dir_.path() / "started";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto outcome = evaluate({shell("c", "touch '" + marker.string() + "'", row.env)});
    // Success becomes the word "evaluated", which matches no expected error, so a row that wrongly
    // passes fails with a readable message.
    EXPECT_EQ(outcome ? "evaluated" : outcome.error().to_string(), row.error);
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST_F(EvaluateCommand, ChildRunsInTheHostsWorkingDirectory) {
  const fs::path out = dir_.path() / "cwd";
  // The -P makes the shell print the path with symbolic links resolved, which is the form
  // current_path gives. Without it the shell may print a link's name from PWD.
  auto outcome = evaluate({shell("c", "pwd -P > \"$OUT\"", {{"OUT", out.string()}})});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(read_file(out), fs::current_path().string() + "\n");
}

TEST_F(EvaluateCommand, ConditionsRunInOrderAndTheFirstErrorStopsTheRest) {
  const fs::path log = dir_.path() / "log";
  const EnvMap env = {{"LOG", log.string()}};
  // The second condition drifts and the third cannot start. Drift is a result and the walk goes
  // on, whereas the failed start is an error and ends it.
  auto outcome = evaluate({shell("first", "echo first >> \"$LOG\"", env),
                           shell("second", "echo second >> \"$LOG\"; exit 1", env),
                           command("broken", {"/nonexistent/vesk-program"}),
                           shell("never", "echo never >> \"$LOG\"", env)});
  EXPECT_EQ(outcome ? "evaluated" : outcome.error().to_string(),
            "command error: failed to spawn '/nonexistent/vesk-program': No such file or "
            "directory (os error 2)");
  // "second" in the log shows that the walk went past the first condition, and the missing "never"
  // that it stopped at the broken one.
  EXPECT_EQ(read_file(log), "first\nsecond\n");
}

TEST_F(EvaluateCommand, TimedOutConditionEndsWithItsWholeGroupAndIsReaped) {
  // Each script writes its own pid (its group's id) to "pid" and the pids of the processes it
  // started to "others", then outlives any test by far.
  struct Row {
    const char* name;
    std::string script;
  };
  // The exec row starts nothing else, so it just creates an empty "others". In the other rows the
  // shell stays as the group's leader with a sleep in the background.
  const Row rows[] = {
      {"exec", "echo $$ > pid; : > others; exec sleep 1000"},
      {"background_grandchild", "sleep 1000 & echo $! > others; echo $$ > pid; wait"},
      // Only the SIGKILL after the grace ends these.
      {"ignores_sigterm",
       "trap '' TERM; sleep 1000 & echo $! > others; echo $$ > pid; "
       "while :; do sleep 0.05; done"},
      // The program ends at SIGTERM; what it started, ignoring SIGTERM, is killed with the group.
      {"grandchild_ignores_sigterm",
       "(trap '' TERM; exec sleep 1000) & echo $! > others; echo $$ > pid; wait"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new directory per row keeps a pid file of an earlier row from being read as this one's.
    const test_support::TempDir work;
    // If cd fails the script exits at once, so it cannot write its pid files into the host's
    // working directory.
    const std::string script = "cd '" + work.path().string() + "' || exit 1; " + row.script;
    // The condition's own limit wins over the default.
    auto outcome = evaluate({shell("slow", script, {}, dur("1s"))}, dur("1h"));
    EXPECT_EQ(outcome ? "evaluated" : outcome.error().to_string(),
              "condition 'slow' timed out after 1s");

    const pid_t pid = std::stoi(read_file(work.path() / "pid"));
    // The child must lead a group of its own; in the test's group, a signal to the whole group
    // would hit the test as well.
    EXPECT_NE(pid, ::getpgrp());
    // Checked once without waiting, because the child must be reaped by the time the call returns.
    EXPECT_FALSE(own_child(pid).has_value()) << "not reaped when the call returned";
    // Here waiting is allowed: the killed grandchildren are not this process's to reap and may
    // take a moment to go.
    EXPECT_TRUE(test_support::eventually([&] {
      return test_support::live_group_members(pid).empty();
    })) << "the group runs on";
    // Looks the recorded pids up one by one, which would also find a process that had left the
    // group. The exec row's file is empty, so its loop does nothing.
    std::ifstream others(work.path() / "others");
    for (pid_t other; others >> other;) {
      EXPECT_TRUE(test_support::eventually([&] {
        const auto entries = test_support::list_processes();
        // A zombie counts as ended, since waiting for it is up to whichever process adopted it.
        return std::none_of(entries.begin(), entries.end(), [&](const auto& entry) {
          return entry.pid == other && entry.state != 'Z';
        });
      })) << other;
    }
  }
}

TEST_F(EvaluateCommand, DefaultLimitAppliesWithoutAnOwnTimeout) {
  const fs::path pid_file = dir_.path() / "pid";
  // The exec lets sleep keep the pid that the shell wrote. Its 3 seconds outlast the limit of 1.5,
  // which the message gives in whole seconds as "1s".
  auto outcome = evaluate(
      {shell("slow", "echo $$ > \"$PID_FILE\"; exec sleep 3", {{"PID_FILE", pid_file.string()}})},
      dur("1s 500ms"));
  EXPECT_EQ(outcome ? "evaluated" : outcome.error().to_string(),
            "condition 'slow' timed out after 1s");
  const pid_t pid = std::stoi(read_file(pid_file));
  EXPECT_TRUE(test_support::eventually([&] { return !own_child(pid).has_value(); }))
      << "left as a zombie";
}

TEST(EvaluateCommandDirect, ADeadlineOrAStopEndsTheChildBeforeTheCallReturns) {
  const kind::CommandCondition condition{.name = "c", .run = {"sleep", "1000"}};
  // The deadline has been reached by the time the call can look at it, so the 1000 seconds of
  // sleep are cut short at once. Being ended this way is no error: the call succeeds with an empty
  // value.
  auto passed = command::evaluate_command(condition, std::chrono::steady_clock::now());
  ASSERT_TRUE(passed) << passed.error().to_string();
  EXPECT_FALSE(passed->has_value());
  EXPECT_TRUE(test_support::own_children().empty());

  // Declared before the thread that uses it, so that the thread is joined before the source is
  // destroyed.
  std::stop_source stop;
  std::jthread stopper([&stop] {
    // Waits until the child exists, so the stop meets a running process rather than a call that
    // has not started one.
    if (test_support::eventually([] { return !test_support::own_children().empty(); })) {
      stop.request_stop();
    }
  });
  // Without a deadline, the stop is the one thing that ends the child before its sleep is over.
  auto stopped = command::evaluate_command(condition, std::nullopt, stop.get_token());
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  EXPECT_FALSE(stopped->has_value());
  EXPECT_TRUE(test_support::own_children().empty());
}

}  // namespace
}  // namespace vesk::runtime::evaluate
