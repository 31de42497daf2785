#include "support/dbt_stand_in.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/dir_entries.h"

namespace vesk::test_support {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> nul_separated(const std::string& text) {
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    if (end == std::string::npos) throw std::runtime_error("record cut short");
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

DbtOnPath::DbtOnPath() {
  const char* path = std::getenv("PATH");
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
  const fs::path file = dir_ / "stand-in" / "runs";
  if (!fs::exists(file)) return {};
  const std::vector<std::string> fields = nul_separated(read_file(file));
  std::vector<std::vector<std::string>> runs;
  for (std::size_t i = 0; i < fields.size();) {
    const std::size_t count = std::stoul(fields[i++]);
    runs.emplace_back(fields.begin() + static_cast<std::ptrdiff_t>(i),
                      fields.begin() + static_cast<std::ptrdiff_t>(i + count));
    i += count;
  }
  return runs;
}

std::map<std::string, std::string> StandInProject::env(int run) const {
  std::map<std::string, std::string> env;
  for (const std::string& entry :
       nul_separated(read_file(dir_ / "stand-in" / ("env-" + std::to_string(run))))) {
    const std::size_t equals = entry.find('=');
    env[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
  }
  return env;
}

}  // namespace vesk::test_support
