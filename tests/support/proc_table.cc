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
  for (const fs::directory_entry& dir : fs::directory_iterator("/proc", error)) {
    const std::string name = dir.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(dir.path() / "stat");
    std::string line;
    if (!std::getline(file, line)) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
    const size_t open = line.find('(');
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

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vesk::test_support
