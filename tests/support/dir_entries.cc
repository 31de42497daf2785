/*
 * Lists directories and reads files for tests without reporting failures to the caller.
 */
#include "support/dir_entries.h"

#include <algorithm>
#include <system_error>

#include "platform/os/read_file.h"

namespace vesk::test_support {

namespace fs = std::filesystem;

std::vector<std::string> dir_entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code forms stop the loop where the others would throw: a missing directory gives no
  // names, and a failure midway keeps those already collected.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const fs::path& file) {
  return platform::os::read_file(file).value_or(std::string());
}

}  // namespace vesk::test_support
