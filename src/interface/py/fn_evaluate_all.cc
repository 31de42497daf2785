#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "interface/evaluate/evaluate_all.h"
#include "interface/py/host_functions.h"
#include "interface/py/path_argument.h"
#include "runtime/config/load_config.h"

namespace vesk::interface::py {

// The evaluation cache goes to `cache_dir`, else to "cache/evaluate" in the state directory of
// the project file in the current directory.
HostResult<std::string> evaluate_all(const EvaluateAllArgs& args,
                                     platform::task::Runtime& runtime) {
  if (auto checked =
          check_path_arguments({{"target_dir", args.target_dir}, {"cache_dir", args.cache_dir}});
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const std::filesystem::path cache_dir =
      args.cache_dir ? std::filesystem::path(*args.cache_dir)
                     : runtime::config::resolve_vesk_dir(".") / "cache" / "evaluate";
  auto text = evaluate::evaluate_all(runtime, cache_dir, args.target_dir, args.selectors,
                                     args.excludes, args.dry_run);
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
