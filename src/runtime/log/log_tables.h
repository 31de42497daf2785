#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The tables of the log database, described once: LogStore::open creates from these descriptions
// the tables a database lacks, and the export sends their columns and matches rows by their keys
// (log_export/export_table.h). A column added here is therefore created in a new database only:
// an existing one keeps its tables as they are (CREATE TABLE IF NOT EXISTS adds no column), and
// the inserts (log_store.cc, sync/write_stage.h) name their columns by hand, so they give the
// new column no value until they name it too.
namespace vesk::runtime::log {

struct LogColumn {
  std::string_view name;
  std::string_view declaration;  // what follows the name in CREATE TABLE: its type, constraints
};

struct LogTable {
  std::string_view name;
  std::span<const LogColumn> columns;       // in table order
  std::span<const std::string_view> names;  // the columns' names, in table order
  std::span<const std::string_view> key;    // the primary key's columns, in key order
};

namespace log_tables_detail {

template <std::size_t N>
constexpr std::array<std::string_view, N> names_of(const std::array<LogColumn, N>& columns) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = columns[i].name;
  return names;
}

inline constexpr std::array<LogColumn, 9> evaluate_logs_columns = {{
    {"evaluation_id", "TEXT NOT NULL"},
    {"condition_name", "TEXT NOT NULL"},
    {"asset_name", "TEXT NOT NULL"},
    {"condition_type", "TEXT"},
    {"started_at", "TEXT NOT NULL"},
    {"finished_at", "TEXT NOT NULL"},
    {"result", "TEXT NOT NULL"},
    {"detail", "TEXT DEFAULT ''"},
    {"date", "TEXT NOT NULL"},
}};
inline constexpr auto evaluate_logs_names = names_of(evaluate_logs_columns);
inline constexpr std::array<std::string_view, 2> evaluate_logs_key = {"evaluation_id",
                                                                      "condition_name"};

inline constexpr std::array<LogColumn, 10> sync_logs_columns = {{
    {"execution_id", "TEXT NOT NULL"},
    {"stage", "TEXT NOT NULL"},
    {"asset_name", "TEXT NOT NULL"},
    {"sync_type", "TEXT NOT NULL"},
    {"started_at", "TEXT NOT NULL"},
    {"finished_at", "TEXT NOT NULL"},
    {"exit_code", "INTEGER"},
    {"stdout_path", "TEXT"},
    {"stderr_path", "TEXT"},
    {"date", "TEXT NOT NULL"},
}};
inline constexpr auto sync_logs_names = names_of(sync_logs_columns);
inline constexpr std::array<std::string_view, 2> sync_logs_key = {"execution_id", "stage"};

// Every column is part of the key.
inline constexpr std::array<LogColumn, 2> sync_evaluations_columns = {{
    {"execution_id", "TEXT NOT NULL"},
    {"evaluation_id", "TEXT NOT NULL"},
}};
inline constexpr auto sync_evaluations_names = names_of(sync_evaluations_columns);

}  // namespace log_tables_detail

inline constexpr LogTable evaluate_logs_table{
    "evaluate_logs", log_tables_detail::evaluate_logs_columns,
    log_tables_detail::evaluate_logs_names, log_tables_detail::evaluate_logs_key};
inline constexpr LogTable sync_logs_table{"sync_logs", log_tables_detail::sync_logs_columns,
                                          log_tables_detail::sync_logs_names,
                                          log_tables_detail::sync_logs_key};
inline constexpr LogTable sync_evaluations_table{
    "sync_evaluations", log_tables_detail::sync_evaluations_columns,
    log_tables_detail::sync_evaluations_names, log_tables_detail::sync_evaluations_names};

// Every table of the log database, in the order they are created.
inline constexpr std::array<LogTable, 3> log_tables = {evaluate_logs_table, sync_logs_table,
                                                       sync_evaluations_table};

// The statement that creates `table` unless it exists: "CREATE TABLE IF NOT EXISTS {name} (...)"
// with each column's name and declaration, then its PRIMARY KEY.
std::string create_table_sql(const LogTable& table);

}  // namespace vesk::runtime::log
