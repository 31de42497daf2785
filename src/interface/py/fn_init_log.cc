#include "interface/py/host_functions.h"
#include "runtime/log/subscriber.h"

namespace vesk::interface::py {

// The first set_log_level or init_log of the process installs the log output, here with the
// filter of VESK_LOG_LEVEL ("warn" when unset or unusable); later calls of either do nothing.
HostResult<void> init_log() {
  runtime::log::subscriber::init_from_env();
  return {};
}

}  // namespace vesk::interface::py
