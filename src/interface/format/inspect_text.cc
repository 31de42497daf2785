/*
 * Renders inspection records as a plain text report. The JSON text is parsed in full first, so a
 * reader error yields no partial report; then each record appends its heading, its comparison
 * table and its job list to one string. The table is built in two passes, measuring before
 * writing.
 */
#include "interface/format/inspect_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "interface/format/cell.h"
#include "interface/format/padding.h"
#include "runtime/inspect/sync_inspection.h"

namespace vesk::interface::format {
namespace {

using runtime::inspect::ComparisonItem;
using runtime::inspect::SyncInspection;
using runtime::inspect::SyncJob;

// The space between two columns of a comparison table, added to every cell's width.
constexpr std::size_t column_gap = 2;

void append_row(std::string& out, const std::array<std::string_view, 4>& cells,
                const std::array<std::size_t, 4>& widths) {
  out += "  ";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // The gap is part of the padded width, so the last column also ends in spaces.
    append_padded(out, cells[i], widths[i] + column_gap);
  }
  out += '\n';
}

void append_comparisons(std::string& out, const std::vector<ComparisonItem>& comparisons) {
  constexpr std::array<std::string_view, 4> headers{"Type", "Name", "Before", "After"};
  std::array<std::size_t, 4> widths{};
  // Starting from the header lengths keeps a column at least as wide as its header when its cells
  // are shorter.
  for (std::size_t i = 0; i < headers.size(); ++i) widths[i] = headers[i].size();

  // Cells are kept until every comparison has been measured, because the header line is written
  // first and already needs the final widths.
  std::vector<std::array<std::string, 4>> rows;
  rows.reserve(comparisons.size());
  for (const ComparisonItem& item : comparisons) {
    std::array<std::string, 4> cells{item.type, item.name, value_to_cell(item.before),
                                     value_to_cell(item.after)};
    // Widths count bytes. A Before cell of 11 bytes raises the third width from 6 to 11, and
    // append_row then pads it to 13.
    for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
    rows.push_back(std::move(cells));
  }

  append_row(out, headers, widths);
  for (const std::array<std::string, 4>& cells : rows) {
    append_row(out, {cells[0], cells[1], cells[2], cells[3]}, widths);
  }
  out += '\n';
}

void append_jobs(std::string& out, const std::vector<SyncJob>& jobs) {
  out += "Sync executed\n";
  for (const SyncJob& job : jobs) {
    // A job without a statement type still gets its line, which then ends with the two separating
    // spaces.
    out += fmt::format("  {}  {}\n", job.job_id, job.statement_type.value_or(""));
  }
  out += '\n';
}

}  // namespace

std::expected<std::string, std::string> inspect_to_text(std::string_view json_text) {
  auto records = runtime::inspect::parse_inspection_list(json_text);
  if (!records) return std::unexpected(records.error().to_string());
  if (records->empty()) return std::string("No inspections found.");
  std::string out;
  for (const SyncInspection& record : *records) {
    out += fmt::format("=== {}  execution_id: {} ===\n\n", record.asset_name, record.execution_id);
    if (!record.comparisons.empty()) append_comparisons(out, record.comparisons);
    if (!record.jobs.empty()) append_jobs(out, record.jobs);
  }
  return out;
}

}  // namespace vesk::interface::format
