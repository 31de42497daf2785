/*
 * Puts a chosen fake duckdb ahead of the inherited PATH. The scripted one is steered through
 * environment variables, and its argument records are read back from the temporary directory.
 */
#include "support/duckdb_stand_in.h"

#include <cstdlib>

#include "support/run_records.h"

namespace vesk::test_support {
namespace {

void put_first_on_path(net::ScopedEnv& env, const std::string& fake) {
  const char* path = std::getenv("PATH");
  env.set("PATH", std::string(VESK_SOURCE_DIR) + "/tests/fakes/" + fake +
                      (path != nullptr ? std::string(":") + path : std::string()));
}

}  // namespace

RealDuckDb::RealDuckDb() { put_first_on_path(env_, "duckdb"); }

ScriptedDuckDb::ScriptedDuckDb() {
  put_first_on_path(env_, "duckdb-scripted");
  env_.set("DUCKDB_SCRIPT_ARGV", (dir_.path() / "argv").string());
  // Answers inherited from the surrounding environment are cleared, so that a run before the first
  // answer() is unscripted.
  env_.unset("DUCKDB_SCRIPT_STDOUT");
  env_.unset("DUCKDB_SCRIPT_STDERR");
  env_.unset("DUCKDB_SCRIPT_EXIT");
}

void ScriptedDuckDb::answer(const std::string& out, const std::string& err,
                            const std::string& exit) {
  // The two output variables carry the paths of files holding the texts, while the exit variable
  // carries its value directly.
  env_.set("DUCKDB_SCRIPT_STDOUT", dir_.write("stdout", out).string());
  env_.set("DUCKDB_SCRIPT_STDERR", dir_.write("stderr", err).string());
  env_.set("DUCKDB_SCRIPT_EXIT", exit);
}

std::vector<std::vector<std::string>> ScriptedDuckDb::runs() const {
  return recorded_runs(dir_.path() / "argv");
}

}  // namespace vesk::test_support
