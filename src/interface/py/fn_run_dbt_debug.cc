#include <expected>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<void> run_dbt_debug(const RunDbtDebugArgs& /*args*/) {
  return std::unexpected(not_available("run_dbt_debug"));
}

}  // namespace vesk::interface::py
