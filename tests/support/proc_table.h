#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vesk::test_support {

// One line of the process table, read from /proc/{pid}/stat.
struct ProcEntry {
  pid_t pid;
  char state;  // 'R', 'S', 'Z' (zombie), ...
  pid_t parent;
  pid_t group;
  std::string command;  // the program's name as the kernel keeps it (set by exec, at most 15 bytes)
};

// Every process visible in /proc (those that vanish while being read are left out).
std::vector<ProcEntry> list_processes();
// Members of process group `group`, zombies included.
std::vector<ProcEntry> group_members(pid_t group);
// Members of process group `group` that have not ended. An ended member may stay a zombie for a
// while when it was orphaned: whoever adopted it (init or a subreaper) reaps it, not the test.
std::vector<ProcEntry> live_group_members(pid_t group);
// Children of the calling process, zombies included.
std::vector<ProcEntry> own_children();

// The kernel's id of the calling thread.
pid_t current_thread_id();
// Whether every one of `threads` (kernel ids of threads of this process) is blocked: asleep in two
// looks 20 ms apart, having gone to sleep no more often in between. Asleep together, none of them
// waits for a lock that another of them holds for a moment; so, while the rest of the process
// holds no lock of theirs, each sits in the wait it blocks on for long, which a sleep of a fixed
// time could only assume.
bool threads_blocked(const std::vector<pid_t>& threads);

// Polls `condition` every 10 ms until it holds or `limit` has passed; returns its last value. The
// limit only stops a hanging test: it is generous and never checks speed.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace vesk::test_support
