#include <expected>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<void> serve(const ServeArgs& /*args*/, platform::task::Runtime& /*runtime*/) {
  return std::unexpected(not_available("serve"));
}

}  // namespace vesk::interface::py
