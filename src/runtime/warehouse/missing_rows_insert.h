#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runtime/warehouse/table_column.h"

namespace vesk::runtime::warehouse {

// A statement that moves the rows of a staging table into a target table of the same dataset,
// inserting only the rows whose key (`key_columns`, compared as text) the target does not hold
// yet, so that sending a row twice never duplicates it. The staging table is as the warehouse's
// load of a JSON-lines file leaves it.
struct MissingRowsInsert {
  std::string_view dataset;  // empty: the tables are named alone
  std::string_view target;
  std::string_view staging;
  std::span<const std::string_view> key_columns;
  // Every column of the target, keys included, in table order: the members of each staged row.
  std::span<const TableColumn> columns;
};

// An insert that names its columns: the target's columns and the staged values that fill them,
// each list comma-separated in table order. `name` writes a column's name as the warehouse reads
// it, `value` the staged row's value of that column.
struct InsertColumnLists {
  std::string columns;
  std::string values;
};

template <typename Name, typename Value>
InsertColumnLists insert_column_lists(std::span<const TableColumn> columns, Name name,
                                      Value value) {
  InsertColumnLists lists;
  for (const TableColumn& column : columns) {
    if (!lists.columns.empty()) {
      lists.columns += ", ";
      lists.values += ", ";
    }
    lists.columns += name(column.name);
    lists.values += value(column.name);
  }
  return lists;
}

}  // namespace vesk::runtime::warehouse
