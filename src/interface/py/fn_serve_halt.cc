#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> serve_halt(const ServeHaltArgs& /*args*/) {
  return std::unexpected(not_available("serve_halt"));
}

}  // namespace vesk::interface::py
