#include <expected>
#include <string>
#include <utility>

#include "interface/init/dbt_project_entry.h"
#include "interface/init/write_init_dbt_files.h"
#include "interface/py/host_functions.h"
#include "interface/py/json_argument.h"
#include "interface/py/path_argument.h"
#include "platform/json/json_writer.h"

namespace vesk::interface::py {

// The entries are read before anything on disk is looked at; the answer is
// {"connectionPath":..,"originPath":..}, each the written file's path or null.
HostResult<std::string> write_init_dbt_files(const WriteInitDbtFilesArgs& args) {
  if (auto checked = check_json_argument("entries_json", args.entries_json); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto checked = check_path_arguments({{"base_dir", args.base_dir}}); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto entries = init::parse_dbt_project_entries(args.entries_json);
  if (!entries) return std::unexpected(to_py_err(entries.error()));
  auto files = init::write_init_dbt_files(args.base_dir, *entries);
  if (!files) return std::unexpected(to_py_err(files.error()));
  auto text = platform::json::write_compact(init::to_json(*files));
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
