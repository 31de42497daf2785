/*
 * Suspends assets for the given target directory and reason, then returns their names as JSON
 * text. The path is checked first, so a refused path suspends nothing.
 */
#include <expected>
#include <string>
#include <utility>

#include "interface/py/host_functions.h"
#include "interface/py/path_argument.h"
#include "interface/serve/name_list.h"
#include "interface/serve/serve_halt.h"

namespace vesk::interface::py {

// The names suspended by this call as a JSON array.
HostResult<std::string> serve_halt(const ServeHaltArgs& args) {
  if (auto checked = check_path_arguments({{"target_dir", args.target_dir}}); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto names = serve::serve_halt(args.target_dir, args.reason);
  if (!names) return std::unexpected(to_py_err(names.error()));
  // The suspension has already been made at this point; an error in writing the names does not
  // take it back.
  auto text = serve::write_names(*names);
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
