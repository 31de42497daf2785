#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "interface/py/host_functions.h"
#include "interface/py/path_argument.h"
#include "platform/json/json_writer.h"
#include "runtime/compile/compile.h"
#include "runtime/config/load_config.h"

namespace vesk::interface::py {

// Reads "vesk.yaml" of `project_dir` only when one is given (its `export` section adds the export
// resources), compiles, and answers {"edges":N,"nodes":N,"target":TARGET_DIR as passed}.
HostResult<std::string> compile_assets(const CompileAssetsArgs& args) {
  if (auto checked = check_path_arguments({{"resources_dir", args.resources_dir},
                                           {"target_dir", args.target_dir},
                                           {"project_dir", args.project_dir}});
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  std::optional<runtime::config::ExportConfig> export_config;
  if (args.project_dir) {
    auto config = runtime::config::load_config(*args.project_dir);
    if (!config) return std::unexpected(to_py_err(config.error()));
    export_config = std::move(config->export_config);
  }
  auto output = runtime::compile::compile(args.resources_dir, args.target_dir, export_config);
  if (!output) return std::unexpected(to_py_err(output.error()));

  const nlohmann::json answer = {
      {"edges", output->graph.edges.size()},
      {"nodes", output->graph.nodes.size()},
      {"target", args.target_dir},
  };
  auto text = platform::json::write_compact(answer);
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
