#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> propose_sync(const ProposeSyncArgs& /*args*/,
                                     platform::task::Runtime& /*runtime*/) {
  return std::unexpected(not_available("propose_sync"));
}

}  // namespace vesk::interface::py
