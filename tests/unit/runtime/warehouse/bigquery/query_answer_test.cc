/*
 * Checks how the JSON answer of a BigQuery query is read, in three ways: as a single value, as a
 * list of objects keyed by column name, and as the success or failure of a statement. Each test
 * parses its answers with the same helper and compares a result or error as text. An answer of the
 * wrong shape gives an "http error", while one that is well formed but holds no value, or reports
 * an error, gives "query failed".
 */
#include "runtime/warehouse/bigquery/query_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/json_value.h"
#include "platform/json/json_writer.h"

namespace vesk::runtime::warehouse::bigquery {
namespace {

// A text that does not parse is recorded as a test failure but does not stop the test, so a null
// value is returned instead of dereferencing a failed result.
nlohmann::json answer(const char* text) {
  auto value = platform::json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : nlohmann::json();
}

// Writing values as JSON text keeps types apart: the string "42" retains its quotes and cannot
// pass for the number 42.
std::string compact(const nlohmann::json& value) { return *platform::json::write_compact(value); }

TEST(QueryAnswer, FirstCellOfTheFirstRow) {
  struct Row {
    const char* name;
    const char* answer;
    const char* outcome;  // the value as compact JSON, or the error's text
  };
  // Only the first cell of the first row is taken, and an empty first row is an error even when
  // the second has a cell. A null cell is a value, unlike a missing row. In the positional row the
  // four brackets are, from the outside, the list of rows, the row, its list of cells and the
  // cell.
  const Row rows[] = {
      {"number_as_text", R"({"rows": [{"f": [{"v": "42"}, {"v": "x"}]}, {"f": [{"v": "7"}]}]})",
       R"("42")"},
      {"null_cell", R"({"rows": [{"f": [{"v": null}]}]})", "null"},
      {"nested", R"({"rows": [{"f": [{"v": {"a": [1]}}]}]})", R"({"a":[1]})"},
      {"positional_row_and_cell", R"({"rows": [[[["9"]]]]})", R"("9")"},
      {"last_of_a_repeated_key", R"({"rows": [], "rows": [{"f": [{"v": "2"}]}]})", R"("2")"},
      {"no_rows", R"({"kind": "bigquery#queryResponse"})", "query failed: query returned no rows"},
      {"unfinished_job", R"({"jobComplete": false, "jobReference": {"jobId": "j"}})",
       "query failed: query returned no rows"},
      {"empty_rows", R"({"rows": []})", "query failed: query returned no rows"},
      {"null_rows", R"({"rows": null})", "query failed: query returned no rows"},
      {"empty_first_row", R"({"rows": [{"f": []}, {"f": [{"v": "1"}]}]})",
       "query failed: query returned no rows"},
      {"row_without_f", R"({"rows": [{"g": []}]})", "http error: missing field `f`"},
      {"cell_without_v", R"({"rows": [{"f": [{"w": 1}]}]})", "http error: missing field `v`"},
      {"rows_not_a_list", R"({"rows": 3})",
       "http error: invalid type: integer `3`, expected a sequence"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto value = extract_scalar_from_query_response(answer(row.answer));
    EXPECT_EQ(value ? compact(*value) : value.error().to_string(), row.outcome);
  }
}

TEST(QueryAnswer, RowsAsObjectsByColumnName) {
  struct Row {
    const char* name;
    const char* answer;
    const char* outcome;  // the rows as one compact JSON array, or the error's text
  };
  // Names and cells are paired by position until the shorter list ends: a third cell under two
  // columns is dropped, and a column without a cell gets no key. With `x` named twice, the later
  // cell wins, so 1 and 2 leave 2. Without a schema each row still yields an object, an empty one.
  // The fields are checked even when there are no rows.
  const Row rows[] = {
      {"columns_in_key_order",
       R"({"schema": {"fields": [{"name": "b", "type": "INTEGER"}, {"name": "a"}]},
           "rows": [{"f": [{"v": "1"}, {"v": null}]}, {"f": [{"v": "2"}, {"v": "x"}]}]})",
       R"([{"a":null,"b":"1"},{"a":"x","b":"2"}])"},
      {"more_cells_than_columns",
       R"({"schema": {"fields": [{"name": "a"}, {"name": "b"}]},
           "rows": [{"f": [{"v": 1}, {"v": 2}, {"v": 3}]}]})",
       R"([{"a":1,"b":2}])"},
      {"fewer_cells_than_columns",
       R"({"schema": {"fields": [{"name": "a"}, {"name": "b"}]}, "rows": [{"f": [{"v": 1}]}]})",
       R"([{"a":1}])"},
      {"same_name_twice",
       R"({"schema": {"fields": [{"name": "x"}, {"name": "x"}]},
           "rows": [{"f": [{"v": 1}, {"v": 2}]}]})",
       R"([{"x":2}])"},
      {"no_schema", R"({"rows": [{"f": [{"v": 1}]}, {"f": []}]})", "[{},{}]"},
      {"no_rows", R"({"schema": {"fields": [{"name": "a"}]}})", "[]"},
      {"field_without_name", R"({"schema": {"fields": [{"type": "STRING"}]}})",
       "http error: missing field `name`"},
      {"schema_without_fields", R"({"schema": {}})", "http error: missing field `fields`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto objects = extract_rows_from_query_response(answer(row.answer));
    // The list is wrapped into one JSON array, so a single comparison covers the number of rows,
    // their order and their contents.
    EXPECT_EQ(objects ? compact(nlohmann::json(*objects)) : objects.error().to_string(),
              row.outcome);
  }
}

TEST(QueryAnswer, StatementErrors) {
  struct Row {
    const char* name;
    const char* answer;
    const char* outcome;  // "" on success
  };
  // A missing, empty or null `errors` member all mean success. Otherwise the first entry alone
  // supplies the message, and it must have one.
  const Row rows[] = {
      {"no_errors_member", R"({"numDmlAffectedRows": "3"})", ""},
      {"empty_errors", R"({"errors": []})", ""},
      {"null_errors", R"({"errors": null})", ""},
      {"first_of_two",
       R"({"errors": [{"message": "first", "reason": "r"}, {"message": "second"}]})",
       "query failed: execute_sql error: first"},
      {"error_without_message", R"({"errors": [{"reason": "r"}]})",
       "http error: missing field `message`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto checked = check_dml_response(answer(row.answer));
    EXPECT_EQ(checked ? "" : checked.error().to_string(), row.outcome);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::bigquery
