#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> evaluate_all(const EvaluateAllArgs& /*args*/,
                                     platform::task::Runtime& /*runtime*/) {
  return std::unexpected(not_available("evaluate_all"));
}

}  // namespace vesk::interface::py
