#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> list_inspections(const ListInspectionsArgs& /*args*/) {
  return std::unexpected(not_available("list_inspections"));
}

}  // namespace vesk::interface::py
