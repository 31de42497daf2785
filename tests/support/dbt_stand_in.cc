#include "support/dbt_stand_in.h"

#include <cstdlib>
#include <fstream>

#include "support/dir_entries.h"
#include "support/run_records.h"

namespace vesk::test_support {

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

DbtOnPath::DbtOnPath() {
  const char* path = std::getenv("PATH");
  // The colon is added only when PATH was set, because an empty PATH element would mean the
  // current directory.
  env_.set("PATH", std::string(VESK_SOURCE_DIR) + "/tests/fakes/dbt" +
                       (path != nullptr ? std::string(":") + path : std::string()));
}

StandInProject::StandInProject(fs::path dir) : dir_(std::move(dir)) {
  fs::create_directories(dir_ / "stand-in");
}

void StandInProject::manifest(const std::string& text) const {
  write_file(dir_ / "stand-in" / "manifest.json", text);
}

void StandInProject::answer(const std::string& out, const std::string& err,
                            const std::string& exit) const {
  write_file(dir_ / "stand-in" / "stdout", out);
  write_file(dir_ / "stand-in" / "stderr", err);
  write_file(dir_ / "stand-in" / "exit", exit);
}

std::vector<std::vector<std::string>> StandInProject::runs() const {
  return recorded_runs(dir_ / "stand-in" / "runs");
}

std::map<std::string, std::string> StandInProject::env(int run) const {
  std::map<std::string, std::string> env;
  for (const std::string& entry :
       nul_separated(read_file(dir_ / "stand-in" / ("env-" + std::to_string(run))))) {
    const std::size_t equals = entry.find('=');
    // The split is at the first '=', so "A=b=c" gives "A" the value "b=c". An entry without '='
    // becomes a name with an empty value.
    env[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
  }
  return env;
}

}  // namespace vesk::test_support
