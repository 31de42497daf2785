#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "runtime/warehouse/table_column.h"

// The tables of the log database, described once: LogStore::open creates from these descriptions
// the tables a database lacks, and the export sends their columns, types its staging tables by
// their warehouse types and matches rows by their keys (log_export/export_table.h). A column added
// here is therefore created in a new database only: an existing one keeps its tables as they are
// (CREATE TABLE IF NOT EXISTS adds no column), and the inserts (log_store.cc, sync/write_stage.h)
// name their columns by hand, so they give the new column no value until they name it too.
namespace vesk::runtime::log {

struct LogColumn {
  std::string_view name;
  std::string_view declaration;  // what follows the name in CREATE TABLE: its type, constraints
  // What its values are in a warehouse. The log keeps times and days as texts; the warehouse's
  // tables hold them as times and days.
  warehouse::ColumnType type;
};

struct LogTable {
  std::string_view name;
  std::span<const LogColumn> columns;  // in table order
  // The columns' names and warehouse types, in table order: what the export sends.
  std::span<const warehouse::TableColumn> exported;
  std::span<const std::string_view> key;  // the primary key's columns, in key order
};

namespace log_tables_detail {

using Type = warehouse::ColumnType;

template <std::size_t N>
constexpr std::array<std::string_view, N> names_of(const std::array<LogColumn, N>& columns) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = columns[i].name;
  return names;
}

template <std::size_t N>
constexpr std::array<warehouse::TableColumn, N> exported_of(
    const std::array<LogColumn, N>& columns) {
  std::array<warehouse::TableColumn, N> exported{};
  for (std::size_t i = 0; i < N; ++i) exported[i] = {columns[i].name, columns[i].type};
  return exported;
}

inline constexpr std::array<LogColumn, 9> evaluate_logs_columns = {{
    {"evaluation_id", "TEXT NOT NULL", Type::text},
    {"condition_name", "TEXT NOT NULL", Type::text},
    {"asset_name", "TEXT NOT NULL", Type::text},
    {"condition_type", "TEXT", Type::text},
    {"started_at", "TEXT NOT NULL", Type::timestamp},
    {"finished_at", "TEXT NOT NULL", Type::timestamp},
    {"result", "TEXT NOT NULL", Type::text},
    {"detail", "TEXT DEFAULT ''", Type::text},
    {"date", "TEXT NOT NULL", Type::date},
}};
inline constexpr auto evaluate_logs_exported = exported_of(evaluate_logs_columns);
inline constexpr std::array<std::string_view, 2> evaluate_logs_key = {"evaluation_id",
                                                                      "condition_name"};

inline constexpr std::array<LogColumn, 10> sync_logs_columns = {{
    {"execution_id", "TEXT NOT NULL", Type::text},
    {"stage", "TEXT NOT NULL", Type::text},
    {"asset_name", "TEXT NOT NULL", Type::text},
    {"sync_type", "TEXT NOT NULL", Type::text},
    {"started_at", "TEXT NOT NULL", Type::timestamp},
    {"finished_at", "TEXT NOT NULL", Type::timestamp},
    {"exit_code", "INTEGER", Type::integer},
    {"stdout_path", "TEXT", Type::text},
    {"stderr_path", "TEXT", Type::text},
    {"date", "TEXT NOT NULL", Type::date},
}};
inline constexpr auto sync_logs_exported = exported_of(sync_logs_columns);
inline constexpr std::array<std::string_view, 2> sync_logs_key = {"execution_id", "stage"};

// Every column is part of the key.
inline constexpr std::array<LogColumn, 2> sync_evaluations_columns = {{
    {"execution_id", "TEXT NOT NULL", Type::text},
    {"evaluation_id", "TEXT NOT NULL", Type::text},
}};
inline constexpr auto sync_evaluations_exported = exported_of(sync_evaluations_columns);
inline constexpr auto sync_evaluations_key = names_of(sync_evaluations_columns);

}  // namespace log_tables_detail

inline constexpr LogTable evaluate_logs_table{
    "evaluate_logs", log_tables_detail::evaluate_logs_columns,
    log_tables_detail::evaluate_logs_exported, log_tables_detail::evaluate_logs_key};
inline constexpr LogTable sync_logs_table{"sync_logs", log_tables_detail::sync_logs_columns,
                                          log_tables_detail::sync_logs_exported,
                                          log_tables_detail::sync_logs_key};
inline constexpr LogTable sync_evaluations_table{
    "sync_evaluations", log_tables_detail::sync_evaluations_columns,
    log_tables_detail::sync_evaluations_exported, log_tables_detail::sync_evaluations_key};

// Every table of the log database, in the order they are created.
inline constexpr std::array<LogTable, 3> log_tables = {evaluate_logs_table, sync_logs_table,
                                                       sync_evaluations_table};

// The statement that creates `table` unless it exists: "CREATE TABLE IF NOT EXISTS {name} (...)"
// with each column's name and declaration, then its PRIMARY KEY.
std::string create_table_sql(const LogTable& table);

}  // namespace vesk::runtime::log
