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

inline constexpr std::array<Column, 4> LS_ASSET_COLUMNS{{
    {"NAME", "name"},
    {"LABELS", "labels"},
    {"UPSTREAMS", "upstreams"},
    {"AUTO SYNC", "autoSync"},
}};
inline constexpr std::array<Column, 1> LS_NAME_COLUMNS{{{"NAME", "name"}}};
inline constexpr std::array<Column, 2> LS_CONDITIONS_COLUMNS{{
    {"NAME", "name"},
    {"CONDITIONS", "conditionNames"},
}};

// The sections, in the order they are written.
inline constexpr std::array<LsSection, 4> LS_SECTIONS{{
    {"Assets", "assets", LS_ASSET_COLUMNS},
    {"Connections", "connections", LS_NAME_COLUMNS},
    {"Conditions", "conditions", LS_CONDITIONS_COLUMNS},
    {"Syncs", "syncs", LS_NAME_COLUMNS},
}};

// The listing as text: for each section whose member is a non-empty array, its title line and its
// table (format_table), one blank line between sections. No section to write, also when the value
// is not an object, gives the empty text. Error text: "invalid JSON: {}" with the reader's message.
std::expected<std::string, std::string> ls_to_text(std::string_view json_text);

}  // namespace vesk::interface::format
