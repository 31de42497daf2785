#include "support/run_records.h"

#include <cstddef>
#include <stdexcept>

#include "support/dir_entries.h"

namespace vesk::test_support {

std::vector<std::string> nul_separated(const std::string& text) {
  std::vector<std::string> fields;
  // Two NULs in a row give an empty field, so empty arguments are kept.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    if (end == std::string::npos) throw std::runtime_error("record cut short");
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::vector<std::vector<std::string>> recorded_runs(const std::filesystem::path& file) {
  const std::vector<std::string> fields = nul_separated(read_file(file));
  std::vector<std::vector<std::string>> runs;
  for (std::size_t i = 0; i < fields.size();) {
    // The fields "2", "a", "b", "0" give two runs: {a, b} and an empty one.
    const std::size_t count = std::stoul(fields[i++]);
    runs.emplace_back(fields.begin() + static_cast<std::ptrdiff_t>(i),
                      fields.begin() + static_cast<std::ptrdiff_t>(i + count));
    i += count;
  }
  return runs;
}

}  // namespace vesk::test_support
