#include <expected>
#include <string>
#include <utility>

#include "interface/ls/ls.h"
#include "interface/ls/ls_output.h"
#include "interface/py/host_functions.h"
#include "interface/py/path_argument.h"

namespace vesk::interface::py {

// The listing of the compiled target as compact JSON, members in the listing's own order.
HostResult<std::string> list_resources(const ListResourcesArgs& args) {
  if (auto checked = check_path_arguments({{"target_dir", args.target_dir}}); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto output = ls::ls(args.target_dir, args.kinds);
  if (!output) return std::unexpected(to_py_err(output.error()));
  auto text = ls::write_compact_json(*output);
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
