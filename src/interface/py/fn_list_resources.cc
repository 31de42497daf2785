#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> list_resources(const ListResourcesArgs& /*args*/) {
  return std::unexpected(not_available("list_resources"));
}

}  // namespace vesk::interface::py
