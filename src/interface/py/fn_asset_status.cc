#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> asset_status(const AssetStatusArgs& /*args*/) {
  return std::unexpected(not_available("asset_status"));
}

}  // namespace vesk::interface::py
