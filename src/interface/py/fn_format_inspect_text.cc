#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> format_inspect_text(const FormatInspectTextArgs& /*args*/) {
  return std::unexpected(not_available("format_inspect_text"));
}

}  // namespace vesk::interface::py
