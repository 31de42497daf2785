#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test_support {

// The names of a directory's entries, sorted; empty when the directory does not exist.
std::vector<std::string> dir_entries(const std::filesystem::path& dir);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

}  // namespace vesk::test_support
