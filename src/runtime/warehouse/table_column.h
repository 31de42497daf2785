#pragma once

#include <cstdint>
#include <string_view>

namespace vesk::runtime::warehouse {

// What the values of a column that the export sends are, whatever the warehouse. The JSON lines
// carry each as text or a number; a warehouse whose load is told its table's layout (BigQuery)
// names its own type for each, so that the types never depend on the rows of one export.
enum class ColumnType : std::uint8_t {
  text,
  timestamp,  // a moment, as an RFC 3339 text with its offset
  integer,    // a 64-bit signed integer
  date,       // a calendar day, "YYYY-MM-DD"
};

// One column of a table that the export fills, its name as the warehouse's table names it.
struct TableColumn {
  std::string_view name;
  ColumnType type;

  bool operator==(const TableColumn&) const = default;
};

}  // namespace vesk::runtime::warehouse
