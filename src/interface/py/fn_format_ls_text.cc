#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> format_ls_text(const FormatLsTextArgs& /*args*/) {
  return std::unexpected(not_available("format_ls_text"));
}

}  // namespace vesk::interface::py
