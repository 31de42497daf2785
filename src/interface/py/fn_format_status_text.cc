#include <expected>
#include <string>
#include <utility>

#include "interface/format/table.h"
#include "interface/py/host_functions.h"
#include "interface/py/json_argument.h"

namespace vesk::interface::py {

// The "assets" array of asset_status, as a table; the whole answer is not an array and fails.
HostResult<std::string> format_status_text(const FormatStatusTextArgs& args) {
  if (auto checked = check_json_argument("json_str", args.json_str); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto text = format::json_to_text(args.json_str, format::status_columns, format::status_rows);
  if (!text) return std::unexpected(to_py_err(std::move(text.error())));
  return std::move(*text);
}

}  // namespace vesk::interface::py
