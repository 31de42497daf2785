/*
 * Reads the kernel's process and thread tables as text under /proc and turns them into answers
 * that a test can wait for. The process queries are filters over list_processes, which scans /proc
 * anew on each call, so two calls in a row may see different processes. threads_blocked instead
 * compares two looks at threads of this process, and eventually polls whatever condition a test
 * builds from these.
 */
#include "support/proc_table.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace vesk::test_support {

namespace fs = std::filesystem;

std::vector<ProcEntry> list_processes() {
  std::vector<ProcEntry> entries;
  std::error_code error;
  // With the error code, a /proc that cannot be opened gives an empty list instead of an
  // exception.
  for (const fs::directory_entry& dir : fs::directory_iterator("/proc", error)) {
    const std::string name = dir.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(dir.path() / "stat");
    std::string line;
    // A process may end between the directory listing and this read; its file then yields no line
    // and the entry is skipped.
    if (!std::getline(file, line)) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
    const size_t open = line.find('(');
    // The last ')' ends the name, as the fields after it hold none: "7 (a) b) S 1 7" gives the
    // command "a) b", state S, parent 1 and group 7.
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    ProcEntry entry{static_cast<pid_t>(std::atoi(name.c_str())), '?', 0, 0,
                    line.substr(open + 1, close - open - 1)};
    if (rest >> entry.state >> entry.parent >> entry.group) entries.push_back(entry);
  }
  return entries;
}

std::vector<ProcEntry> group_members(pid_t group) {
  std::vector<ProcEntry> members;
  for (const ProcEntry& entry : list_processes()) {
    if (entry.group == group) members.push_back(entry);
  }
  return members;
}

std::vector<ProcEntry> live_group_members(pid_t group) {
  std::vector<ProcEntry> members;
  for (const ProcEntry& entry : group_members(group)) {
    if (entry.state != 'Z' && entry.state != 'X') members.push_back(entry);
  }
  return members;
}

std::vector<ProcEntry> own_children() {
  std::vector<ProcEntry> children;
  const pid_t self = ::getpid();
  for (const ProcEntry& entry : list_processes()) {
    if (entry.parent == self) children.push_back(entry);
  }
  return children;
}

pid_t current_thread_id() { return ::gettid(); }

namespace {

// A thread's state letter and how often it has gone to sleep (its context switches), from
// /proc/self/task/{tid}/status; a thread that is gone reads as running.
struct ThreadLook {
  char state = 'R';
  // Stays -1 unless both counters were read, which threads_blocked takes as not asleep.
  long long switches = -1;
  bool operator==(const ThreadLook&) const = default;
};

ThreadLook look_at(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/status");
  ThreadLook look;
  long long switches = 0;
  int counts = 0;
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "State:") {
      fields >> look.state;
    } else if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
      long long count = 0;
      fields >> count;
      switches += count;
      ++counts;
    }
  }
  if (counts == 2) look.switches = switches;
  return look;
}

std::vector<ThreadLook> look_at(const std::vector<pid_t>& threads) {
  std::vector<ThreadLook> looks;
  for (const pid_t thread : threads) looks.push_back(look_at(thread));
  return looks;
}

}  // namespace

// The state letter alone would miss a thread that woke and slept again between the looks; its
// switch count grows, so the looks differ. An empty list gives true after the pause.
bool threads_blocked(const std::vector<pid_t>& threads) {
  const auto asleep = [](const std::vector<ThreadLook>& looks) {
    for (const ThreadLook& look : looks) {
      if (look.state != 'S' || look.switches < 0) return false;
    }
    return true;
  };
  const std::vector<ThreadLook> first = look_at(threads);
  if (!asleep(first)) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return look_at(threads) == first;
}

// The condition is tested before the clock, so it runs at least once even with a limit of zero,
// and once more after a sleep during which the limit passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vesk::test_support
