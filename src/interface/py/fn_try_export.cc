#include <expected>
#include <stop_token>
#include <utility>

#include "interface/log_export/export_commands.h"
#include "interface/py/host_functions.h"
#include "interface/py/host_interrupt.h"
#include "interface/py/path_argument.h"
#include "platform/process/host_interrupts.h"

namespace vesk::interface::py {

// Raises nothing of its own once its arguments are accepted: the export's failures are only
// logged. The host's Ctrl-C is the host's, not a failure of the export: it ends the export's
// requests as in export_logs (the marker is then left as it was) and the host's KeyboardInterrupt
// rises once the export has ended, as it would have right after the call anyway.
HostResult<void> try_export(const TryExportArgs& args, platform::task::Runtime& runtime) {
  if (auto checked = check_path_arguments(
          {{"resources_dir", args.resources_dir}, {"project_dir", args.project_dir}});
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Taken before the work starts, as in export_logs.
  const std::stop_token interrupted = platform::process::next_host_interrupt();
  auto outcome = run_passing_interrupts(runtime, [&args, &interrupted] {
    log_export::try_export(args.resources_dir, args.project_dir, interrupted);
  });
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return {};
}

}  // namespace vesk::interface::py
