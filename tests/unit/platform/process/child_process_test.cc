#include "platform/process/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "platform/process/spawn.h"
#include "support/proc_table.h"
#include "support/temp_dir.h"

namespace vesk::platform::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

SpawnOptions shell(std::string script) {
  return SpawnOptions{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

ChildProcess start(const SpawnOptions& options) {
  auto child = spawn(options, OnDrop::kill);
  if (!child) throw std::runtime_error("spawn: " + child.error().to_string());
  return std::move(*child);
}

bool group_gone(pid_t group) {
  return test_support::eventually([&] { return test_support::live_group_members(group).empty(); });
}

TEST(ChildProcess, ReportsExitCodesSignalsAndOutput) {
  struct Row {
    const char* name;
    const char* script;
    std::optional<int> code;
    std::optional<int> signal;
    const char* out;
    const char* err;
  };
  const Row rows[] = {
      {"success", "printf done", 0, std::nullopt, "done", ""},
      {"code_with_both_streams", "echo to-out; echo to-err >&2; exit 3", 3, std::nullopt,
       "to-out\n", "to-err\n"},
      {"code_255", "exit 255", 255, std::nullopt, "", ""},
      {"terminated", "echo before; kill -TERM $$", std::nullopt, SIGTERM, "before\n", ""},
      {"killed_is_not_exit_9", "kill -KILL $$", std::nullopt, SIGKILL, "", ""},
      {"exit_9_is_not_killed", "exit 9", 9, std::nullopt, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChildProcess child = start(shell(row.script));
    auto done = child.wait();
    ASSERT_TRUE(done && *done);
    EXPECT_EQ((*done)->status.code(), row.code);
    EXPECT_EQ((*done)->status.signal(), row.signal);
    EXPECT_EQ((*done)->out, row.out);
    EXPECT_EQ((*done)->err, row.err);
    EXPECT_FALSE(child.running());
  }
}

TEST(ChildProcess, DrainsMegabytesOnBothStreamsWithoutDeadlock) {
  // Writes alternate between the streams, so reading one to its end before the other would stall
  // the child on a full pipe.
  ChildProcess child =
      start(shell("for i in $(seq 50); do head -c 100000 /dev/zero | tr '\\0' o;"
                  " head -c 100000 /dev/zero | tr '\\0' e >&2; done"));
  auto done = child.wait({.deadline = Clock::now() + 120s});
  ASSERT_TRUE(done && *done);
  EXPECT_TRUE((*done)->status.success());
  EXPECT_EQ((*done)->out, std::string(5'000'000, 'o'));
  EXPECT_EQ((*done)->err, std::string(5'000'000, 'e'));
}

TEST(ChildProcess, DeadlineLeavesTheChildToTheCallerWhoKillsTheGroup) {
  // The direct child either still runs or has already exited while a background process keeps the
  // pipes open; either way the wait ends at the deadline and the group kill ends everything.
  struct Row {
    const char* name;
    const char* script;
    std::optional<int> signal;  // how the direct child ended
  };
  const Row rows[] = {
      {"child_and_grandchild_running", "sleep 30 & sleep 30", SIGKILL},
      {"grandchild_holds_the_pipes", "sleep 30 & echo started", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SpawnOptions options = shell(row.script);
    options.own_process_group = true;
    ChildProcess child = start(options);
    if (!row.signal) {
      ASSERT_TRUE(test_support::eventually([&] {
        for (const auto& entry : test_support::group_members(child.pid())) {
          if (entry.pid == child.pid()) return entry.state == 'Z';
        }
        return false;
      }));
    }
    auto waited = child.wait({.deadline = Clock::now() + 300ms});
    ASSERT_TRUE(waited.has_value()) << waited.error().to_string();
    EXPECT_FALSE(waited->has_value());
    EXPECT_TRUE(child.running());
    EXPECT_FALSE(test_support::live_group_members(child.pid()).empty());

    auto status = child.kill_and_reap(Target::group);
    ASSERT_TRUE(status.has_value()) << status.error().to_string();
    EXPECT_EQ(status->signal(), row.signal);
    EXPECT_TRUE(group_gone(child.pid()));
  }
}

TEST(ChildProcess, TerminateGivesTheGroupItsGraceThenKillsIt) {
  struct Row {
    const char* name;
    const char* script;  // marks "ready" once its traps are set
    bool stop_first;     // the child is stopped (SIGSTOP) before it is ended
    std::chrono::milliseconds grace;
    std::optional<int> code;  // how the direct child ended
    std::optional<int> signal;
  };
  const Row rows[] = {
      {"ends_at_sigterm", "touch ready; exec sleep 600", false, 30s, std::nullopt, SIGTERM},
      {"cleans_up_within_the_grace",
       "trap 'exit 7' TERM; touch ready; while :; do sleep 0.05; done", false, 30s, 7,
       std::nullopt},
      // Without a SIGCONT its trap could not run before the grace is over.
      {"stopped_still_cleans_up", "trap 'exit 7' TERM; touch ready; while :; do sleep 0.05; done",
       true, 30s, 7, std::nullopt},
      {"ignores_sigterm", "trap '' TERM; sleep 600 & touch ready; while :; do sleep 0.05; done",
       false, 300ms, std::nullopt, SIGKILL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test_support::TempDir dir;
    SpawnOptions options = shell(row.script);
    options.own_process_group = true;
    options.working_directory = dir.path();
    ChildProcess child = start(options);
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(dir.path() / "ready"); }));
    if (row.stop_first) {
      ASSERT_TRUE(child.signal(SIGSTOP, Target::group).has_value());
      // Once nothing in the group runs on: each member stopped ('T'), ended unreaped ('Z'), or,
      // the shell stopped while it started a command by vfork, waiting ('D') for its stopped
      // child, where it stays.
      ASSERT_TRUE(test_support::eventually([&] {
        const auto members = test_support::group_members(child.pid());
        const auto stopped = [](const test_support::ProcEntry& m) { return m.state == 'T'; };
        return std::ranges::any_of(members, stopped) &&
               std::ranges::all_of(members, [](const test_support::ProcEntry& m) {
                 return m.state == 'T' || m.state == 'Z' || m.state == 'D';
               });
      }));
    }
    auto status = child.terminate_and_reap(Target::group, row.grace);
    ASSERT_TRUE(status.has_value()) << status.error().to_string();
    EXPECT_EQ(status->code(), row.code);
    EXPECT_EQ(status->signal(), row.signal);
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(group_gone(child.pid()));
  }
}

TEST(ChildProcess, OutputReadBeforeADeadlineIsKept) {
  test_support::TempDir dir;
  SpawnOptions options = shell("echo first; while [ ! -e go ]; do sleep 0.01; done; echo second");
  options.working_directory = dir.path();
  ChildProcess child = start(options);
  auto first = child.wait({.deadline = Clock::now() + 200ms});
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->has_value());
  dir.write("go", "");
  auto second = child.wait();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->out, "first\nsecond\n");
}

TEST(ChildProcess, StopRequestEndsTheWaitAndLeavesTheChildToTheCaller) {
  // Requested before the wait begins, or from another thread while it waits: either way the wait
  // gives up long before its deadline, with the output so far kept and the child still running.
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "before_the_wait" : "during_the_wait");
    ChildProcess child = start(shell("echo first; exec sleep 30"));
    std::stop_source stop;
    if (before) stop.request_stop();
    std::jthread stopper;
    if (!before) stopper = std::jthread([&] { stop.request_stop(); });
    const Clock::time_point deadline = Clock::now() + 60s;
    auto waited = child.wait({.deadline = deadline, .stop = stop.get_token()});
    ASSERT_TRUE(waited.has_value()) << waited.error().to_string();
    EXPECT_FALSE(waited->has_value());
    EXPECT_LT(Clock::now(), deadline);
    EXPECT_TRUE(child.running());

    auto status = child.kill_and_reap(Target::child);
    ASSERT_TRUE(status.has_value()) << status.error().to_string();
    EXPECT_EQ(status->signal(), SIGKILL);
  }
}

TEST(ChildProcess, FinishedChildWinsOverAStopRequest) {
  ChildProcess child = start(shell("echo done"));
  ASSERT_TRUE(test_support::eventually([&] {
    for (const auto& entry : test_support::own_children()) {
      if (entry.pid == child.pid()) return entry.state == 'Z';
    }
    return false;
  }));
  std::stop_source stop;
  stop.request_stop();
  auto done = child.wait({.stop = stop.get_token()});
  ASSERT_TRUE(done && *done);
  EXPECT_EQ((*done)->out, "done\n");
}

TEST(ChildProcess, FinishedChildWinsOverAPassedDeadline) {
  ChildProcess child = start(shell("echo done"));
  ASSERT_TRUE(test_support::eventually([&] {
    for (const auto& entry : test_support::own_children()) {
      if (entry.pid == child.pid()) return entry.state == 'Z';
    }
    return false;
  }));
  auto done = child.wait({.deadline = Clock::now() - 1s});
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ((*done)->out, "done\n");
}

TEST(ChildProcess, InterruptReachesTheWholeOwnGroup) {
  // The shell waits for its foreground sleep, which outlasts the wait's deadline many times over:
  // an interrupt that reached the shell alone would leave the sleep running and the wait would
  // end at its deadline. The interrupt is sent only once the sleep has been exec'd, since a member
  // still running the forked shell's code could swallow it.
  struct Row {
    const char* name;
    bool through_wait;  // passed on by the waiter's check rather than by interrupt()
  };
  for (const Row& row : {Row{"check_polled_by_wait", true}, Row{"interrupt_call", false}}) {
    SCOPED_TRACE(row.name);
    SpawnOptions options = shell("sleep 600; echo not interrupted");
    options.own_process_group = true;
    ChildProcess child = start(options);
    ASSERT_TRUE(test_support::eventually([&] {
      for (const test_support::ProcEntry& member : test_support::live_group_members(child.pid())) {
        if (member.pid != child.pid() && member.command == "sleep") return true;
      }
      return false;
    })) << "the shell never started its sleep";
    int checks = 0;
    WaitOptions wait_options{.deadline = Clock::now() + 5s};
    if (row.through_wait) {
      wait_options.interrupt_requested = [&] { return ++checks == 3; };
      wait_options.interrupt_poll_interval = 10ms;
    } else {
      ASSERT_TRUE(child.interrupt().has_value());
    }
    auto done = child.wait(wait_options);
    ASSERT_TRUE(done && *done) << "the interrupt did not end the child";
    EXPECT_EQ((*done)->status.signal(), SIGINT);
    EXPECT_EQ((*done)->out, "");
    EXPECT_TRUE(group_gone(child.pid()));
  }
}

TEST(ChildProcess, InterruptOfAChildInTheHostsGroupSparesTheHost) {
  ChildProcess child = start(SpawnOptions{.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(child.interrupt().has_value());
  auto done = child.wait({.deadline = Clock::now() + 60s});
  ASSERT_TRUE(done && *done);
  EXPECT_EQ((*done)->status.signal(), SIGINT);  // and this test process is still here
}

TEST(ChildProcess, NothingIsSignalledOnceReaped) {
  ChildProcess child = start(shell("exit 0"));
  ASSERT_TRUE(child.wait().has_value());
  auto sent = child.signal(SIGKILL, Target::group);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().to_string(), "No such process (os error 3)");
  EXPECT_FALSE(child.kill_and_reap(Target::group).has_value());
}

}  // namespace
}  // namespace vesk::platform::process
