#include <expected>

#include "interface/init/dbt_debug.h"
#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Runs "dbt debug" for the project: None when it succeeds, RuntimeError "dbt command not found"
// when dbt cannot be run, "dbt debug failed: {}" with what it printed when it fails.
HostResult<void> run_dbt_debug(const RunDbtDebugArgs& args) {
  auto debug = init::run_dbt_debug(args.project_dir, args.profile, args.target);
  if (!debug) return std::unexpected(to_py_err(debug.error()));
  return {};
}

}  // namespace vesk::interface::py
