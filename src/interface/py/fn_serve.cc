#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "interface/py/host_functions.h"
#include "interface/py/path_argument.h"
#include "runtime/serve/serve.h"

namespace vesk::interface::py {
namespace {

std::optional<std::filesystem::path> optional_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::filesystem::path(*text);
}

}  // namespace

// Runs until Ctrl-C; None once serve has shut down.
HostResult<void> serve(const ServeArgs& args, platform::task::Runtime& runtime) {
  if (auto checked = check_path_arguments({{"resources_dir", args.resources_dir},
                                           {"target_dir", args.target_dir},
                                           {"cache_dir", args.cache_dir},
                                           {"project_dir", args.project_dir}});
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Serve's start reads the project file and builds what its controllers share; the command has
  // nothing to add, so the host function calls it directly.
  auto served = runtime::serve::serve(runtime, args.resources_dir, args.target_dir, args.selectors,
                                      args.excludes, optional_path(args.cache_dir),
                                      optional_path(args.project_dir));
  if (!served) return std::unexpected(to_py_err(served.error()));
  return {};
}

}  // namespace vesk::interface::py
