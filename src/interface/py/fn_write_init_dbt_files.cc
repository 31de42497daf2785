#include <expected>
#include <string>
#include <utility>

#include "interface/py/host_functions.h"
#include "interface/py/json_argument.h"

namespace vesk::interface::py {

// Not part of this build yet: the call converts and checks its arguments, then raises
// RuntimeError.
HostResult<std::string> write_init_dbt_files(const WriteInitDbtFilesArgs& args) {
  if (auto checked = check_json_argument("entries_json", args.entries_json); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return std::unexpected(not_available("write_init_dbt_files"));
}

}  // namespace vesk::interface::py
