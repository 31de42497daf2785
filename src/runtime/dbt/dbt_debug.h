#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::runtime::dbt {

// Why "dbt debug" did not succeed.
struct DbtDebugFailure {
  // What dbt wrote to standard output, decoded as UTF-8 (ill-formed parts replaced) and trimmed,
  // when it ran and ended unsuccessfully; absent when it could not be run at all (not found, not
  // executable, or its output could not be collected).
  std::optional<std::string> output;
};

// Runs "dbt debug --project-dir {project_dir} --profile {profile}", then "--target {target}" when
// given, in the host's whole environment and working directory, with standard input closed and
// both outputs captured (standard error is not used). Succeeds when dbt exits with code 0. Blocks
// the calling thread until dbt has ended; no time limit.
std::expected<void, DbtDebugFailure> run_dbt_debug(std::string_view project_dir,
                                                   std::string_view profile,
                                                   const std::optional<std::string>& target);

}  // namespace vesk::runtime::dbt
