#include "runtime/log_export/export_table.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log/log_store.h"
#include "runtime/warehouse/table_column.h"
#include "support/temp_dir.h"

namespace vesk::runtime::log_export {
namespace {

TEST(ExportTable, FromNameMatchesExactlyOneOfTheThreeNames) {
  struct Row {
    const char* name;
    const char* text;
    const char* outcome;  // the table's name, or the error
  };
  const Row rows[] = {
      {"evaluate_logs", "evaluate_logs", "evaluate_logs"},
      {"sync_logs", "sync_logs", "sync_logs"},
      {"sync_evaluations", "sync_evaluations", "sync_evaluations"},
      {"capitals", "Sync_Logs", "unknown table: Sync_Logs"},
      {"blank_around", " sync_logs", "unknown table:  sync_logs"},
      {"empty", "", "unknown table: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto table = ExportTable::from_name(row.text);
    EXPECT_EQ(table ? std::string(table->name()) : table.error().to_string(), row.outcome);
  }
}

std::vector<std::string> texts_of(std::span<const std::string_view> views) {
  return {views.begin(), views.end()};
}

std::vector<std::string> names_of(std::span<const warehouse::TableColumn> columns) {
  std::vector<std::string> names;
  for (const warehouse::TableColumn& column : columns) names.emplace_back(column.name);
  return names;
}

// The merge sends the export's columns and matches rows by its key: a column that the log
// database has and the export lacks would be staged and then dropped without a word, one the
// export names and the database lacks would fail every export. So the tables a new database is
// created with are exactly the export's, column for column, key for key.
TEST(ExportTable, ShipsEveryTableColumnAndKeyTheLogDatabaseIsCreatedWith) {
  test_support::TempDir dir;
  auto store = log::LogStore::open(dir.path() / "logs.db", dir.path() / "logs");
  ASSERT_TRUE(store) << store.error().to_string();
  const auto column_of = [&](const std::string& sql) {
    std::vector<std::string> texts;
    auto statement = store->database().prepare(sql);
    EXPECT_TRUE(statement) << statement.error().to_string();
    while (statement && statement->step().value_or(false)) {
      texts.emplace_back(statement->column_text(0));
    }
    return texts;
  };

  std::vector<std::string> exported;
  for (const ExportTable table : ExportTable::all()) exported.emplace_back(table.name());
  EXPECT_EQ(column_of("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
            exported);
  for (const ExportTable table : ExportTable::all()) {
    SCOPED_TRACE(table.name());
    const std::string name(table.name());
    EXPECT_EQ(column_of("SELECT name FROM pragma_table_info('" + name + "') ORDER BY cid"),
              names_of(table.columns()));
    EXPECT_EQ(column_of("SELECT name FROM pragma_table_info('" + name +
                        "') WHERE pk > 0 "
                        "ORDER BY pk"),
              texts_of(table.key_columns()));
  }
}

}  // namespace
}  // namespace vesk::runtime::log_export
