#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/dbt/dbt_error.h"
#include "runtime/subprocess/env_map.h"

namespace vesk::runtime::dbt {

// Runs "dbt compile --project-dir {project_dir} --profile {profile}", then "--target {target}"
// and "--profiles-dir {profiles_dir}" when given (the profile even when empty), and returns the
// text of "{project_dir}/target/manifest.json" that it leaves behind, unparsed.
//
// dbt is looked up on the PATH it gets and runs in the host's working directory, with standard
// input closed, both outputs captured, no time limit, and only the environment that
// build_subprocess_env makes of `env` (no identity): nothing else of the host's environment.
// Blocks the calling thread until dbt has ended.
//
// Failures:
// - the environment cannot be built: OriginExpansion "env resolution error: {}";
// - dbt cannot be started (or waited for): OriginExpansion "failed to execute dbt: {}";
// - dbt ends other than by exit code 0: OriginExpansion "dbt compile exited with {}: {}", the exit
//   status ("exit status: 2", "signal: 9 (SIGKILL)") and what dbt wrote to standard error, decoded
//   and trimmed; when that is empty, what it wrote to standard output, where dbt reports its
//   errors;
// - the manifest cannot be read, or is not UTF-8: Io with "failed to read {}: {}" (the joined
//   path, the system's message), its error code kept (not found, for a run that wrote none).
std::expected<std::string, DbtError> load_manifest(std::string_view project_dir,
                                                   std::string_view profile,
                                                   const std::optional<std::string>& target,
                                                   const std::optional<std::string>& profiles_dir,
                                                   const subprocess::EnvMap& env);

}  // namespace vesk::runtime::dbt
