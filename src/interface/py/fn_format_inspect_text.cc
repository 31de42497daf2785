/*
 * Checks the JSON argument and renders it as text; input that fails the check does not reach the
 * formatter.
 */
#include <expected>
#include <string>
#include <utility>

#include "interface/format/inspect_text.h"
#include "interface/py/host_functions.h"
#include "interface/py/json_argument.h"

namespace vesk::interface::py {

// The answer of list_inspections, as one block per record.
HostResult<std::string> format_inspect_text(const FormatInspectTextArgs& args) {
  if (auto checked = check_json_argument("json_str", args.json_str); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto text = format::inspect_to_text(args.json_str);
  if (!text) return std::unexpected(to_py_err(std::move(text.error())));
  // The move takes the string out of the result, where returning *text alone would copy it.
  return std::move(*text);
}

}  // namespace vesk::interface::py
