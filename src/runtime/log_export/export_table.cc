/*
 * Gives the export a small handle on each log table. An ExportTable carries just its id, and the
 * name, key and columns are looked up through log_table on each call, so they cannot differ from
 * the log database's own definitions.
 */
#include "runtime/log_export/export_table.h"

#include <string>

#include "runtime/log/log_tables.h"
#include "runtime/log_export/generate_export_resources.h"

namespace vesk::runtime::log_export {
namespace {

// The log database's table that `id` ships.
const log::LogTable& log_table(ExportTable::Id id) {
  // Without a default label, compilers that warn about unhandled enumerators can point out a new
  // Id, which would otherwise fall through to sync_evaluations_table.
  switch (id) {
    case ExportTable::Id::evaluate_logs:
      return log::evaluate_logs_table;
    case ExportTable::Id::sync_logs:
      return log::sync_logs_table;
    case ExportTable::Id::sync_evaluations:
      break;
  }
  return log::sync_evaluations_table;
}

// The export's resources name each table it ships in the same order (generate_export_resources).
static_assert(export_tables[0] == log::evaluate_logs_table.name &&
              export_tables[1] == log::sync_logs_table.name &&
              export_tables[2] == log::sync_evaluations_table.name);

}  // namespace

std::expected<ExportTable, ExportError> ExportTable::from_name(std::string_view name) {
  for (const ExportTable table : all()) {
    if (table.name() == name) return table;
  }
  // The name is copied because the view may not outlive the error.
  return std::unexpected(ExportError{ExportError::UnknownTable{std::string(name)}});
}

std::array<ExportTable, 3> ExportTable::all() {
  // The static_assert above covers export_tables but not this list, so keep both in the same order
  // by hand.
  return {ExportTable(Id::evaluate_logs), ExportTable(Id::sync_logs),
          ExportTable(Id::sync_evaluations)};
}

std::string_view ExportTable::name() const { return log_table(id_).name; }

std::span<const std::string_view> ExportTable::key_columns() const { return log_table(id_).key; }

std::span<const warehouse::TableColumn> ExportTable::columns() const {
  return log_table(id_).exported;
}

std::vector<ExportTable> tables_or_all(std::span<const ExportTable> selected) {
  // A selection keeps its own order and any repeats.
  if (!selected.empty()) return {selected.begin(), selected.end()};
  const auto every = ExportTable::all();
  return {every.begin(), every.end()};
}

}  // namespace vesk::runtime::log_export
