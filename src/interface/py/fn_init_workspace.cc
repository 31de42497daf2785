#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "interface/init/init_workspace.h"
#include "interface/py/host_functions.h"
#include "interface/py/path_argument.h"

namespace vesk::interface::py {

// Prepares the resources directory of `base_dir` and the state directory (`vesk_dir`, else
// ".vesk" in the home directory; "vesk.yaml" is not read).
HostResult<void> init_workspace(const InitWorkspaceArgs& args) {
  if (auto checked =
          check_path_arguments({{"base_dir", args.base_dir}, {"vesk_dir", args.vesk_dir}});
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  std::optional<std::filesystem::path> state_dir;
  if (args.vesk_dir) state_dir = *args.vesk_dir;
  if (auto done = init::init_workspace(args.base_dir, state_dir); !done) {
    return std::unexpected(to_py_err(done.error()));
  }
  return {};
}

}  // namespace vesk::interface::py
