#include "runtime/warehouse/duckdb/database_file_gate.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

namespace vesk::runtime::warehouse::duckdb {
namespace {

namespace fs = std::filesystem;

// One semaphore of one permit per database file the process has used: a handful, kept for the
// life of the process. Never destroyed, so that work still running at exit finds it intact.
struct Gates {
  std::mutex mu;
  std::map<std::string, platform::task::Semaphore, std::less<>> by_file;  // guarded by mu
};

Gates& gates() {
  static Gates* const instance = new Gates;
  return *instance;
}

}  // namespace

std::string database_file_key(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return path;
  const fs::path resolved = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal().string() : resolved.string();
}

std::optional<platform::task::Semaphore::Permit> enter_database_file(const std::string& key,
                                                                     std::stop_token stop) {
  Gates& all = gates();
  std::unique_lock lock(all.mu);
  auto it = all.by_file.find(key);
  if (it == all.by_file.end()) it = all.by_file.emplace(key, platform::task::Semaphore(1)).first;
  platform::task::Semaphore gate = it->second;  // a copy shares the permit
  lock.unlock();
  return gate.acquire(std::move(stop));
}

}  // namespace vesk::runtime::warehouse::duckdb
