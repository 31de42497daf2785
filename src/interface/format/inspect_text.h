#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vesk::interface::format {

// A list of inspection records for people. An empty list gives "No inspections found." (no line
// break). Otherwise each record gives
//   "=== {asset_name}  execution_id: {execution_id} ===\n\n",
// then, when it has comparisons, a table indented by two spaces with the headers "Type", "Name",
// "Before" and "After" (at least 4, 4, 6 and 5 bytes wide, wider for a wider cell; every cell
// padded to its width plus 2, see padding.h; before and after as value_to_cell) and a blank line,
// then, when it has jobs, "Sync executed\n", one "  {job_id}  {statement_type}\n" per job (an empty
// text for a job without one) and a blank line. Error text: the reader's message, without a prefix.
std::expected<std::string, std::string> inspect_to_text(std::string_view json_text);

}  // namespace vesk::interface::format
