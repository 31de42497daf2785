#pragma once

#include <string>
#include <vector>

#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::test_support {

// Puts the `duckdb` program on the real engine first on PATH for the object's lifetime.
class RealDuckDb {
 public:
  RealDuckDb();

 private:
  net::ScopedEnv env_;
};

// Puts the scripted `duckdb` first on PATH for the object's lifetime. It prints nothing and
// exits with 0 until told otherwise, and records every run.
class ScriptedDuckDb {
 public:
  ScriptedDuckDb();

  // What each following run prints and how it ends: an exit code, or "KILL" for SIGKILL.
  void answer(const std::string& out, const std::string& err = "", const std::string& exit = "0");
  // The arguments of every run so far, in order (without the program name).
  std::vector<std::vector<std::string>> runs() const;

 private:
  TempDir dir_;
  net::ScopedEnv env_;
};

}  // namespace vesk::test_support
