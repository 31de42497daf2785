#include <expected>
#include <utility>

#include "interface/log_export/export_commands.h"
#include "interface/py/host_functions.h"
#include "interface/py/path_argument.h"

namespace vesk::interface::py {

// Raises nothing once its arguments are accepted: the export's failures are only logged.
HostResult<void> try_export(const TryExportArgs& args, platform::task::Runtime& /*runtime*/) {
  if (auto checked = check_path_arguments(
          {{"resources_dir", args.resources_dir}, {"project_dir", args.project_dir}});
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  log_export::try_export(args.resources_dir, args.project_dir);
  return {};
}

}  // namespace vesk::interface::py
