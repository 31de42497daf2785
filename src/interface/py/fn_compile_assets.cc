#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> compile_assets(const CompileAssetsArgs& /*args*/) {
  return std::unexpected(not_available("compile_assets"));
}

}  // namespace vesk::interface::py
