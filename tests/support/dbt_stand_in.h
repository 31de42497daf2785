#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/net/scratch.h"

namespace vesk::test_support {

// Puts the stand-in `dbt` (tests/fakes/dbt) first on PATH for the object's lifetime.
class DbtOnPath {
 public:
  DbtOnPath();

 private:
  net::ScopedEnv env_;
};

// A dbt project directory that scripts the stand-in `dbt` and keeps its records. Each run with
// this directory as --project-dir exits with 0 and prints nothing until told otherwise.
class StandInProject {
 public:
  // Creates `dir` (and the stand-in's directory inside it).
  explicit StandInProject(std::filesystem::path dir);

  const std::filesystem::path& dir() const { return dir_; }
  // The manifest text that "dbt compile" leaves in target/manifest.json.
  void manifest(const std::string& text) const;
  // What each following run prints and how it ends: an exit code, or "KILL" for SIGKILL.
  void answer(const std::string& out, const std::string& err, const std::string& exit) const;
  // The arguments of every run so far, in order (without the program name).
  std::vector<std::vector<std::string>> runs() const;
  // The whole environment that run `run` (from 1) received.
  std::map<std::string, std::string> env(int run) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace vesk::test_support
