#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> list_dbt_origin_dirs(const ListDbtOriginDirsArgs& /*args*/) {
  return std::unexpected(not_available("list_dbt_origin_dirs"));
}

}  // namespace vesk::interface::py
