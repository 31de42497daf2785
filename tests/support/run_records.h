#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test_support {

// The fields of a record a stand-in program wrote, each ended by a NUL. Throws
// std::runtime_error when the last field has no NUL (a record cut short).
std::vector<std::string> nul_separated(const std::string& text);

// The runs a stand-in program recorded in `file`, in order: each run appended its argument count,
// then its arguments, each ended by a NUL. Empty when the file does not exist.
std::vector<std::vector<std::string>> recorded_runs(const std::filesystem::path& file);

}  // namespace vesk::test_support
