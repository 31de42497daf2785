#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> load_dbt_profiles() {
  return std::unexpected(not_available("load_dbt_profiles"));
}

}  // namespace vesk::interface::py
