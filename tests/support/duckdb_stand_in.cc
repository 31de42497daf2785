#include "support/duckdb_stand_in.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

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
  env_.unset("DUCKDB_SCRIPT_STDOUT");
  env_.unset("DUCKDB_SCRIPT_STDERR");
  env_.unset("DUCKDB_SCRIPT_EXIT");
}

void ScriptedDuckDb::answer(const std::string& out, const std::string& err,
                            const std::string& exit) {
  env_.set("DUCKDB_SCRIPT_STDOUT", dir_.write("stdout", out).string());
  env_.set("DUCKDB_SCRIPT_STDERR", dir_.write("stderr", err).string());
  env_.set("DUCKDB_SCRIPT_EXIT", exit);
}

std::vector<std::vector<std::string>> ScriptedDuckDb::runs() const {
  std::ifstream in(dir_.path() / "argv", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    if (end == std::string::npos) throw std::runtime_error("argument record cut short");
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::vector<std::string>> runs;
  for (std::size_t i = 0; i < fields.size();) {
    const std::size_t count = std::stoul(fields[i++]);
    runs.emplace_back(fields.begin() + i, fields.begin() + i + count);
    i += count;
  }
  return runs;
}

}  // namespace vesk::test_support
