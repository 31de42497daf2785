#include "interface/log/log_output.h"
#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// The first set_log_level or init_log of the process installs the log output; later calls of
// either do nothing. Nothing here can fail: a directive that does not parse is skipped with a
// notice on standard error.
HostResult<void> set_log_level(const SetLogLevelArgs& args) {
  log::set_log_level(args.level);
  return {};
}

}  // namespace vesk::interface::py
