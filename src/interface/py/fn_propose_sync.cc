/*
 * Builds sync proposals for the selected assets on the runtime the caller passes in and returns
 * them as text. Checked arguments become one set of inputs, which the work reads by reference
 * while it runs under the interrupt wrapper.
 */
#include <expected>
#include <string>
#include <utility>

#include "interface/py/host_functions.h"
#include "interface/py/host_interrupt.h"
#include "interface/py/path_argument.h"
#include "interface/sync/propose_sync.h"
#include "interface/sync/sync_proposal.h"

namespace vesk::interface::py {

HostResult<std::string> propose_sync(const ProposeSyncArgs& args,
                                     platform::task::Runtime& runtime) {
  if (auto checked =
          check_path_arguments({{"target_dir", args.target_dir}, {"cache_dir", args.cache_dir}});
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  sync::ProposeSyncInputs inputs{
      .target_dir = args.target_dir,
      .selectors = args.selectors,
      .excludes = args.excludes,
      .sync_type = args.sync_type,
      .stages = args.stages,
  };
  // Without a cache_dir the inputs keep their own default for it.
  if (args.cache_dir) inputs.cache_dir = *args.cache_dir;
  // Ctrl-C reaches the conditions' programs as it would from the terminal (see
  // run_passing_interrupts); KeyboardInterrupt rises once they have ended.
  auto outcome = run_passing_interrupts(
      runtime, [&runtime, &inputs] { return sync::propose_sync(runtime, inputs); });
  // A failure of the wrapper itself leaves no proposals to look at, so it is returned before the
  // inner result is touched; its error needs no to_py_err, unlike the one from propose_sync.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  auto& proposals = *outcome;
  if (!proposals) return std::unexpected(to_py_err(proposals.error()));
  auto text = sync::write_proposals(*proposals);
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
