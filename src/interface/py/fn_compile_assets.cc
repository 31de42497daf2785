/*
 * Compiles the resources and returns a summary of the result as compact JSON text. The path
 * arguments are checked before the compilation starts, and the first step that fails ends the call
 * with its error.
 */
#include <expected>
#include <string>
#include <utility>

#include "interface/compile/compile_assets.h"
#include "interface/py/host_functions.h"
#include "interface/py/path_argument.h"
#include "platform/json/json_writer.h"

namespace vesk::interface::py {

// Answers {"edges":N,"nodes":N,"target":TARGET_DIR as passed}.
HostResult<std::string> compile_assets(const CompileAssetsArgs& args) {
  if (auto checked = check_path_arguments({{"resources_dir", args.resources_dir},
                                           {"target_dir", args.target_dir},
                                           {"project_dir", args.project_dir}});
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto summary = compile::compile_assets(args.resources_dir, args.target_dir, args.project_dir);
  if (!summary) return std::unexpected(to_py_err(summary.error()));
  // The compilation has ended by now, so a failure to write the summary is reported but undoes
  // nothing here.
  auto text = platform::json::write_compact(compile::to_json(*summary));
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
