#include "interface/py/host_functions.h"
#include "runtime/log/subscriber.h"

namespace vesk::interface::py {

// The first set_log_level or init_log of the process installs the log output; later calls of
// either do nothing. Nothing here can fail: a directive that does not parse is skipped with a
// notice on standard error.
HostResult<void> set_log_level(const SetLogLevelArgs& args) {
  runtime::log::subscriber::init_from_directives(args.level);
  return {};
}

}  // namespace vesk::interface::py
