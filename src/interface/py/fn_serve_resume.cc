#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> serve_resume(const ServeResumeArgs& /*args*/) {
  return std::unexpected(not_available("serve_resume"));
}

}  // namespace vesk::interface::py
