/*
 * Lays out JSON arrays as column-aligned text. json_to_text parses and delegates to format_table,
 * which extracts every cell as text while measuring the columns, then writes the header and the
 * rows through append_line.
 */
#include "interface/format/table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "interface/format/cell.h"
#include "interface/format/padding.h"
#include "platform/json/json_value.h"

namespace vesk::interface::format {
namespace {

// Needs at least as many widths as cells, since both are indexed together.
void append_line(std::string& out, std::span<const std::string_view> cells,
                 std::span<const std::size_t> widths) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += "  ";
    append_padded(out, cells[i], widths[i]);
  }
  out += '\n';
}

}  // namespace

std::expected<std::string, std::string> format_table(const nlohmann::json& value,
                                                     std::span<const Column> columns,
                                                     std::string_view rows) {
  if (!value.is_array()) return std::unexpected(fmt::format("expected JSON array of {}", rows));
  std::vector<std::size_t> widths;
  widths.reserve(columns.size());
  for (const Column& column : columns) widths.push_back(column.header.size());

  std::vector<std::vector<std::string>> cell_rows;
  cell_rows.reserve(value.size());
  for (const nlohmann::json& element : value) {
    std::vector<std::string> cells;
    cells.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      cells.push_back(extract_cell(element, columns[i].path));
      // Measured in bytes, starting from the header: under "ASSET" (5) a cell "orders" (6) makes
      // the width 6, so the header gets one space of padding before the two-space separator.
      widths[i] = std::max(widths[i], cells.back().size());
    }
    cell_rows.push_back(std::move(cells));
  }

  std::string out;
  // One buffer of views serves every line. The views point into the column headers and then into
  // cell_rows, so cell_rows must not change while lines are being written.
  std::vector<std::string_view> line;
  line.reserve(columns.size());
  for (const Column& column : columns) line.push_back(column.header);
  append_line(out, line, widths);
  for (const std::vector<std::string>& cells : cell_rows) {
    line.assign(cells.begin(), cells.end());
    append_line(out, line, widths);
  }
  return out;
}

std::expected<std::string, std::string> json_to_text(std::string_view json_text,
                                                     std::span<const Column> columns,
                                                     std::string_view rows) {
  auto value = platform::json::parse_value(json_text);
  if (!value) return std::unexpected(fmt::format("invalid JSON: {}", value.error().to_string()));
  return format_table(*value, columns, rows);
}

}  // namespace vesk::interface::format
