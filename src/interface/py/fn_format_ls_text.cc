#include <expected>
#include <string>
#include <utility>

#include "interface/format/ls_text.h"
#include "interface/py/host_functions.h"
#include "interface/py/json_argument.h"

namespace vesk::interface::py {

// The answer of list_resources, as one table per kind that has rows.
HostResult<std::string> format_ls_text(const FormatLsTextArgs& args) {
  if (auto checked = check_json_argument("json_str", args.json_str); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto text = format::ls_to_text(args.json_str);
  if (!text) return std::unexpected(to_py_err(std::move(text.error())));
  return std::move(*text);
}

}  // namespace vesk::interface::py
