#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> write_init_dbt_files(const WriteInitDbtFilesArgs& /*args*/) {
  return std::unexpected(not_available("write_init_dbt_files"));
}

}  // namespace vesk::interface::py
