#include <Python.h>

#include <expected>
#include <string>
#include <utility>

#include "interface/py/call_frame.h"
#include "interface/py/host_functions.h"
#include "interface/py/host_interrupt.h"
#include "interface/py/json_argument.h"
#include "interface/py/path_argument.h"
#include "interface/py/runtimes.h"
#include "interface/sync/sync_from_compiled.h"

namespace vesk::interface::py {

// Runs the sync on the shared runtime's pool for blocking calls while the calling thread waits
// there, passing the host's interrupts on (run_passing_interrupts). On Ctrl-C the running stage
// gets SIGINT (it has a process group of its own, which the terminal no longer reaches), the sync
// ends as that stage's outcome decides, the lock is released, and only then does the host's
// KeyboardInterrupt rise; the result of such a sync is not returned. An interrupt that comes while
// no stage runs reaches the next stage as soon as it starts; one that comes while the asset is
// evaluated again reaches the running command condition.
HostResult<std::string> execute_sync_proposal(const ExecuteSyncProposalArgs& args) {
  if (auto checked = check_json_argument("proposal_json", args.proposal_json); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto checked = check_path_arguments({{"cache_dir", args.cache_dir}}); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  sync::ExecuteProposalRequest request{.proposal_json = args.proposal_json,
                                       .sync_type = args.sync_type,
                                       .stages = args.stages,
                                       .force = args.force};
  if (args.cache_dir) request.cache_dir = *args.cache_dir;
  auto inputs = sync::execution_inputs(request);
  if (!inputs) return std::unexpected(to_py_err(inputs.error()));

  auto shared = shared_runtime();
  if (!shared) return std::unexpected(std::move(shared.error()));
  platform::task::Runtime* runtime = *shared;

  // Made before the sync starts: its stages watch the host's interrupts from here on.
  const vesk::runtime::sync::SyncWorkflowHooks hooks{};
  auto outcome = run_passing_interrupts(
      *runtime, [runtime, inputs = std::move(*inputs), hooks](std::stop_token stop) {
        vesk::runtime::sync::SyncWorkflowHooks own = hooks;
        own.control.stop = std::move(stop);
        return sync::sync_from_compiled(*runtime, inputs, own);
      });
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) return std::unexpected(to_py_err(outcome->error()));
  return std::move(**outcome);
}

}  // namespace vesk::interface::py
