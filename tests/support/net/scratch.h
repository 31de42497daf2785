#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test_support::net {

// Sets or unsets environment variables for a scope and restores what was there before.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  // Unsets every proxy variable libcurl reads, so that tests reach 127.0.0.1 directly.
  void clear_proxies();

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// Runs a program (searched on PATH) to completion; stdout is captured, stderr discarded.
struct CommandResult {
  int exit_code;  // -1 when it could not be started or did not exit normally
  std::string output;
};
CommandResult run_command(const std::vector<std::string>& argv);

}  // namespace vesk::test_support::net
