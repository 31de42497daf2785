/*
 * Runs dbt as a child process and reduces its end to success or a DbtDebugFailure, whose output is
 * set on one path alone: dbt ran and reported failure.
 */
#include "runtime/dbt/dbt_debug.h"

#include "platform/process/spawn.h"
#include "runtime/dbt/dbt_output.h"

namespace vesk::runtime::dbt {

std::expected<void, DbtDebugFailure> run_dbt_debug(std::string_view project_dir,
                                                   std::string_view profile,
                                                   const std::optional<std::string>& target) {
  platform::process::SpawnOptions options;
  options.program = "dbt";
  options.args = {"debug", "--project-dir", std::string(project_dir), "--profile",
                  std::string(profile)};
  if (target) options.args.insert(options.args.end(), {"--target", *target});
  // No environment given: the child inherits the host's, and dbt is found on the host's PATH.

  auto child = platform::process::spawn(options, platform::process::OnDrop::kill);
  if (!child) return std::unexpected(DbtDebugFailure{});
  auto completed = child->wait();
  // Two layers are tested, the wait's own error and a wait that gives no result; both yield a
  // failure without output.
  if (!completed || !*completed) return std::unexpected(DbtDebugFailure{});
  if ((*completed)->status.success()) return {};
  // Even an empty text counts as present output here, which tells this case from the ones above.
  return std::unexpected(DbtDebugFailure{output_text((*completed)->out)});
}

}  // namespace vesk::runtime::dbt
