#include <expected>
#include <string>

#include "interface/py/host_functions.h"
#include "runtime/kind/origin/dbt/dbt_debug.h"

namespace vesk::interface::py {

// Runs "dbt debug" for the project: None when it succeeds, RuntimeError "dbt command not found"
// when dbt cannot be run, "dbt debug failed: {}" with what it printed when it fails.
HostResult<void> run_dbt_debug(const RunDbtDebugArgs& args) {
  auto debug =
      runtime::kind::origin::dbt::run_dbt_debug(args.project_dir, args.profile, args.target);
  if (debug) return {};
  if (!debug.error().output)
    return std::unexpected(to_py_err(std::string("dbt command not found")));
  return std::unexpected(to_py_err("dbt debug failed: " + *debug.error().output));
}

}  // namespace vesk::interface::py
