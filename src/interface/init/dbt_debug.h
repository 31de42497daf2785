#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace vesk::interface::init {

// Why "dbt debug" did not succeed.
struct DbtDebugError {
  // dbt could not be run (not found, not executable, or its output could not be collected).
  struct NotRun {};
  // dbt ended unsuccessfully.
  struct Failed {
    std::string output;  // what it wrote to standard output, decoded and trimmed
  };
  std::variant<NotRun, Failed> variant;

  // "dbt command not found", "dbt debug failed: {}"
  std::string to_string() const;
};

// Runs "dbt debug" for the project (runtime::dbt::run_dbt_debug), passing "--target" only
// when `target` is given.
std::expected<void, DbtDebugError> run_dbt_debug(const std::string& project_dir,
                                                 const std::string& profile,
                                                 const std::optional<std::string>& target);

}  // namespace vesk::interface::init
