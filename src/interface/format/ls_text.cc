/*
 * Builds the listing text by walking the fixed section table in ls_sections, so section order does
 * not depend on member order in the JSON. Each section's array goes through format_table with that
 * section's columns.
 */
#include "interface/format/ls_text.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/json/json_value.h"

namespace vesk::interface::format {

std::expected<std::string, std::string> ls_to_text(std::string_view json_text) {
  auto listing = platform::json::parse_value(json_text);
  if (!listing) {
    return std::unexpected(fmt::format("invalid JSON: {}", listing.error().to_string()));
  }
  std::string out;
  if (!listing->is_object()) return out;
  bool written = false;
  for (const LsSection& section : ls_sections) {
    const auto rows = listing->find(std::string(section.key));
    if (rows == listing->end() || !rows->is_array() || rows->empty()) continue;
    // Set only once a section is really written, so skipped sections leave no stray blank lines at
    // the start or between tables.
    if (written) out += '\n';
    written = true;
    out += section.title;
    out += '\n';
    auto table = format_table(*rows, section.columns, section.key);
    if (!table) return std::unexpected(std::move(table.error()));  // not reached: rows is an array
    out += *table;
  }
  return out;
}

}  // namespace vesk::interface::format
