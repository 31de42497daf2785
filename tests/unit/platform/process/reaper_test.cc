/*
 * Starts real children with spawn(), lets their handles go without waiting, and checks in the
 * process table what becomes of them. The OnDrop value given to spawn() decides whether a dropped
 * child runs on or is killed; in both cases it must be reaped.
 */
#include "platform/process/reaper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/spawn.h"
#include "support/dir_entries.h"
#include "support/proc_table.h"
#include "support/temp_dir.h"

namespace vesk::platform::process {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// Polls until the pid has left this process's children, since reaping may come some time after the
// drop.
bool reaped(pid_t pid) {
  return test_support::eventually([&] {
    for (const auto& entry : test_support::own_children()) {
      if (entry.pid == pid) return false;  // running or a zombie
    }
    return true;
  });
}

TEST(Reaper, DroppedChildKeepsRunningToItsEndAndIsReaped) {
  // Its captured output goes on being read after the drop, so the writes do not kill it.
  test_support::TempDir dir;
  struct Row {
    const char* name;
    Output output;
  };
  for (const Row& row : {Row{"captured", Output::capture}, Row{"not_captured", Output::null}}) {
    SCOPED_TRACE(row.name);
    const fs::path marker = dir.path() / row.name;
    // A million bytes overfill a pipe, so if it stayed open unread, head would block and the
    // marker would never be written. Each row has its own marker, so the first cannot satisfy the
    // second.
    SpawnOptions options{
        .program = "/bin/sh",
        .args = {"-c", "sleep 0.2; head -c 1000000 /dev/zero; echo done > " + marker.string()}};
    options.stdout_mode = row.output;
    pid_t pid;
    {
      auto child = spawn(options, OnDrop::keep_running);
      ASSERT_TRUE(child.has_value());
      pid = child->pid();
    }
    EXPECT_TRUE(test_support::eventually([&] { return read_file(marker) == "done\n"; }));
    EXPECT_TRUE(reaped(pid)) << "left as a zombie";
  }
}

TEST(Reaper, DroppedChildIsKilledWithItsGroupAndReaped) {
  SpawnOptions options{.program = "/bin/sh", .args = {"-c", "sleep 30 & sleep 30"}};
  options.own_process_group = true;
  pid_t pid;
  {
    auto child = spawn(options, OnDrop::kill);
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    // With a second member alive before the drop, killing the shell alone would leave a process
    // behind and fail the group check.
    ASSERT_TRUE(test_support::eventually(
        [&] { return test_support::live_group_members(pid).size() >= 2; }));
  }
  EXPECT_TRUE(
      test_support::eventually([&] { return test_support::live_group_members(pid).empty(); }));
  EXPECT_TRUE(reaped(pid));
}

TEST(Reaper, ReplacedChildIsDroppedByItsOwnChoice) {
  auto first = spawn(SpawnOptions{.program = "/bin/sleep", .args = {"30"}}, OnDrop::kill);
  auto second = spawn(SpawnOptions{.program = "/bin/true"}, OnDrop::keep_running);
  ASSERT_TRUE(first && second);
  // Read before the assignment, after which first stands for the other child.
  const pid_t first_pid = first->pid();
  *first = std::move(*second);
  // Under the incoming child's keep_running the sleep would have lasted its 30 seconds.
  EXPECT_TRUE(reaped(first_pid));
  ASSERT_TRUE(first->wait().has_value());
}

TEST(Reaper, ManyAbandonedChildrenLeaveNoZombie) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 50; ++i) {
    // Sleeps of 0.00, 0.01 and 0.02 seconds alternate with the two drop choices, so children are
    // dropped at different stages of their run.
    SpawnOptions options{.program = "/bin/sh",
                         .args = {"-c", "sleep 0.0" + std::to_string(i % 3) + "; echo x"}};
    auto child = spawn(options, i % 2 == 0 ? OnDrop::keep_running : OnDrop::kill);
    ASSERT_TRUE(child.has_value());
    pids.push_back(child->pid());
  }
  for (pid_t pid : pids) EXPECT_TRUE(reaped(pid)) << pid;
}

}  // namespace
}  // namespace vesk::platform::process
