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
  auto execution = sync::ProposalExecution::read(request);
  if (!execution) return std::unexpected(to_py_err(execution.error()));

  auto shared = shared_runtime();
  if (!shared) return std::unexpected(std::move(shared.error()));
  platform::task::Runtime* runtime = *shared;

  auto outcome = run_passing_interrupts(
      *runtime, [runtime, execution = std::move(*execution)](std::stop_token stop) {
        return execution.run(*runtime, std::move(stop));
      });
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) return std::unexpected(to_py_err(outcome->error()));
  return std::move(**outcome);
}

}  // namespace vesk::interface::py
