#include <cstddef>
#include <expected>
#include <string>
#include <utility>

#include "interface/compile/compile_assets.h"
#include "interface/py/host_functions.h"
#include "interface/py/path_argument.h"

namespace vesk::interface::py {

// The project directories of the dbt Origins under `resources_dir`, in load order, joined by
// ", "; "" when there are none. Plain text, not JSON.
HostResult<std::string> list_dbt_origin_dirs(const ListDbtOriginDirsArgs& args) {
  if (auto checked = check_path_arguments({{"resources_dir", args.resources_dir}}); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto dirs = compile::list_dbt_origin_dirs(args.resources_dir);
  if (!dirs) return std::unexpected(to_py_err(dirs.error()));
  std::string joined;
  for (std::size_t i = 0; i < dirs->size(); ++i) {
    if (i > 0) joined += ", ";
    joined += (*dirs)[i].second;
  }
  return joined;
}

}  // namespace vesk::interface::py
