#include <expected>
#include <string>
#include <utility>

#include "interface/format/table.h"
#include "interface/py/host_functions.h"
#include "interface/py/json_argument.h"

namespace vesk::interface::py {

// The array that evaluate_all returns, as a table of asset names and readiness.
HostResult<std::string> format_evaluate_text(const FormatEvaluateTextArgs& args) {
  if (auto checked = check_json_argument("json_str", args.json_str); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto text = format::json_to_text(args.json_str, format::evaluate_columns, format::evaluate_rows);
  if (!text) return std::unexpected(to_py_err(std::move(text.error())));
  return std::move(*text);
}

}  // namespace vesk::interface::py
