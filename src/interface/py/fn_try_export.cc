#include "interface/py/host_functions.h"

namespace vesk::interface::py {

// try_export never raises once its arguments are converted: its failures are only logged. The
// export itself is not part of this build yet, so there is nothing to do.
HostResult<void> try_export(const TryExportArgs& /*args*/, platform::task::Runtime& /*runtime*/) {
  return {};
}

}  // namespace vesk::interface::py
