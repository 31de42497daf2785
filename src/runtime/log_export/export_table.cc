#include "runtime/log_export/export_table.h"

#include <string>

#include "runtime/log_export/generate_export_resources.h"

namespace vesk::runtime::log_export {
namespace {

// The columns of the log database's tables, as its schema creates them.
constexpr std::array<std::string_view, 9> evaluate_columns = {
    "evaluation_id", "condition_name", "asset_name", "condition_type", "started_at", "finished_at",
    "result",        "detail",         "date"};
constexpr std::array<std::string_view, 10> sync_columns = {
    "execution_id", "stage",     "asset_name",  "sync_type",   "started_at",
    "finished_at",  "exit_code", "stdout_path", "stderr_path", "date"};
constexpr std::array<std::string_view, 2> link_columns = {"execution_id", "evaluation_id"};

constexpr std::array<std::string_view, 2> evaluate_key = {"evaluation_id", "condition_name"};
constexpr std::array<std::string_view, 2> sync_key = {"execution_id", "stage"};

std::size_t index_of(ExportTable::Id id) { return static_cast<std::size_t>(id); }

}  // namespace

std::expected<ExportTable, ExportError> ExportTable::from_name(std::string_view name) {
  for (const ExportTable table : all()) {
    if (table.name() == name) return table;
  }
  return std::unexpected(ExportError{ExportError::UnknownTable{std::string(name)}});
}

std::array<ExportTable, 3> ExportTable::all() {
  return {ExportTable(Id::evaluate_logs), ExportTable(Id::sync_logs),
          ExportTable(Id::sync_evaluations)};
}

std::string_view ExportTable::name() const { return export_tables[index_of(id_)]; }

std::span<const std::string_view> ExportTable::key_columns() const {
  switch (id_) {
    case Id::evaluate_logs:
      return evaluate_key;
    case Id::sync_logs:
      return sync_key;
    case Id::sync_evaluations:
      break;
  }
  return link_columns;
}

std::span<const std::string_view> ExportTable::columns() const {
  switch (id_) {
    case Id::evaluate_logs:
      return evaluate_columns;
    case Id::sync_logs:
      return sync_columns;
    case Id::sync_evaluations:
      break;
  }
  return link_columns;
}

std::vector<ExportTable> tables_or_all(std::span<const ExportTable> selected) {
  if (!selected.empty()) return {selected.begin(), selected.end()};
  const auto every = ExportTable::all();
  return {every.begin(), every.end()};
}

}  // namespace vesk::runtime::log_export
