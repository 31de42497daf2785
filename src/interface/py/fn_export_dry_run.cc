#include <expected>
#include <string>

#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts its arguments, then raises RuntimeError.
HostResult<std::string> export_dry_run(const ExportDryRunArgs& /*args*/) {
  return std::unexpected(not_available("export_dry_run"));
}

}  // namespace vesk::interface::py
