#include "interface/log/log_output.h"
#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// The first set_log_level or init_log of the process installs the log output, here with the
// filter of VESK_LOG_LEVEL ("warn" when unset or unusable); later calls of either do nothing.
HostResult<void> init_log() {
  log::init_log();
  return {};
}

}  // namespace vesk::interface::py
