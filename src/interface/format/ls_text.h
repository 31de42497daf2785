#pragma once

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "interface/format/table.h"

namespace vesk::interface::format {

// One section of the listing text: its title line and the table of one array of the listing.
struct LsSection {
  std::string_view title;
  std::string_view key;  // the member of the listing that holds the rows
  std::span<const Column> columns;
};

inline constexpr std::array<Column, 4> ls_asset_columns{{
    {"NAME", "name"},
    {"LABELS", "labels"},
    {"UPSTREAMS", "upstreams"},
    {"AUTO SYNC", "autoSync"},
}};
inline constexpr std::array<Column, 1> ls_name_columns{{{"NAME", "name"}}};
inline constexpr std::array<Column, 2> ls_conditions_columns{{
    {"NAME", "name"},
    {"CONDITIONS", "conditionNames"},
}};

// The sections, in the order they are written.
inline constexpr std::array<LsSection, 4> ls_sections{{
    {"Assets", "assets", ls_asset_columns},
    {"Connections", "connections", ls_name_columns},
    {"Conditions", "conditions", ls_conditions_columns},
    {"Syncs", "syncs", ls_name_columns},
}};

// The listing as text: for each section whose member is a non-empty array, its title line and its
// table (format_table), one blank line between sections. No section to write, also when the value
// is not an object, gives the empty text. Error text: "invalid JSON: {}" with the reader's message.
std::expected<std::string, std::string> ls_to_text(std::string_view json_text);

}  // namespace vesk::interface::format
