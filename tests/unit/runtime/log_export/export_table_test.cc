#include "runtime/log_export/export_table.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vesk::runtime::log_export
