#include <expected>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<void> init_workspace(const InitWorkspaceArgs& /*args*/) {
  return std::unexpected(not_available("init_workspace"));
}

}  // namespace vesk::interface::py
