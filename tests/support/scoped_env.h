#pragma once

#include <optional>
#include <string>

namespace vesk::testing {

// Sets (or, with nullopt, removes) one variable of the test process's environment and restores
// its earlier state when destroyed. Not for tests that run threads reading the environment.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace vesk::testing
