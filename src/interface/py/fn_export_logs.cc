#include <expected>
#include <stop_token>
#include <string>
#include <utility>

#include "interface/log_export/export_commands.h"
#include "interface/py/host_functions.h"
#include "interface/py/host_interrupt.h"
#include "interface/py/path_argument.h"
#include "platform/process/host_interrupts.h"

namespace vesk::interface::py {

// Runs on the call's own runtime, which the frame builds and drops, while the calling thread
// waits. Ctrl-C ends the export's warehouse and bucket requests under way and starts none (see
// run_passing_interrupts); KeyboardInterrupt rises once the export has ended.
HostResult<std::string> export_logs(const ExportLogsArgs& args, platform::task::Runtime& runtime) {
  if (auto checked = check_path_arguments({{"resources_dir", args.resources_dir}}); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Taken before the work starts, so that a Ctrl-C from the call's first moment ends it too,
  // however long the work takes to reach its first request.
  const std::stop_token interrupted = platform::process::next_host_interrupt();
  auto outcome = run_passing_interrupts(runtime, [&args, &interrupted] {
    return log_export::export_logs(args.resources_dir, args.select, interrupted);
  });
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  auto& text = *outcome;
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
