#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> execute_sync_proposal(const ExecuteSyncProposalArgs& /*args*/) {
  return std::unexpected(not_available("execute_sync_proposal"));
}

}  // namespace vesk::interface::py
