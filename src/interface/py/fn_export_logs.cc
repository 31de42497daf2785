#include <expected>
#include <string>
#include <utility>

#include "interface/log_export/export_commands.h"
#include "interface/py/host_functions.h"
#include "interface/py/path_argument.h"

namespace vesk::interface::py {

// Runs on the calling thread inside the call's own runtime, which the frame builds and drops.
HostResult<std::string> export_logs(const ExportLogsArgs& args,
                                    platform::task::Runtime& /*runtime*/) {
  if (auto checked = check_path_arguments({{"resources_dir", args.resources_dir}}); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto text = log_export::export_logs(args.resources_dir, args.select);
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
