#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/log_export/export_error.h"
#include "runtime/warehouse/table_column.h"

namespace vesk::runtime::log_export {

// One of the log tables that the export ships, in the order of export_tables, which is also the
// order of a selection of all tables.
class ExportTable {
 public:
  enum class Id : std::uint8_t { evaluate_logs, sync_logs, sync_evaluations };

  constexpr explicit ExportTable(Id id) : id_(id) {}

  // The table of exactly this name (case-sensitive); any other text, the empty one included, is
  // UnknownTable holding the text.
  static std::expected<ExportTable, ExportError> from_name(std::string_view name);
  // The three tables in export order.
  static std::array<ExportTable, 3> all();

  Id id() const { return id_; }
  // The table's name, also its display text: "evaluate_logs", "sync_logs", "sync_evaluations".
  std::string_view name() const;
  // The columns of the table's primary key in the log database, which identify a row in the
  // warehouse too: the merge inserts only rows whose key the target lacks.
  std::span<const std::string_view> key_columns() const;
  // Every column of the table in the log database, in table order, with the type of its values
  // in the warehouse: the staging table's layout and the merge's columns. Both are those the log
  // database is created with (log/log_tables.h).
  std::span<const warehouse::TableColumn> columns() const;

  friend bool operator==(ExportTable, ExportTable) = default;

 private:
  Id id_;
};

// The tables an export works on: `selected` as given, or every table in export order when it is
// empty.
std::vector<ExportTable> tables_or_all(std::span<const ExportTable> selected);

}  // namespace vesk::runtime::log_export
