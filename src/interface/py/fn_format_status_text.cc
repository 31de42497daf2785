#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> format_status_text(const FormatStatusTextArgs& /*args*/) {
  return std::unexpected(not_available("format_status_text"));
}

}  // namespace vesk::interface::py
