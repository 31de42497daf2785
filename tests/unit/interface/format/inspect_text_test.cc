/*
 * Holds inspect_to_text to its exact output: a JSON array of inspection records goes in, and
 * either the finished text or a reader message comes out. Both tests walk a table of named rows,
 * and the name goes into SCOPED_TRACE so that a failure tells which row broke. Expected strings
 * are compared whole, so trailing blanks and closing empty lines count as part of the layout.
 */
#include "interface/format/inspect_text.h"

#include <gtest/gtest.h>

namespace vesk::interface::format {
namespace {

// A cell is padded to its column's width and followed by two blanks, the last one included. In
// comparison_cells the widest Before cell has 17 characters, so "Before" is followed by 11 blanks
// of padding and 2 of gap. A null prints as "-", an object with a state as "state (reason)", and
// other objects and arrays as compact JSON. A record without comparisons or jobs loses that block,
// heading included.
TEST(InspectToText, Layouts) {
  struct Row {
    const char* name;
    const char* json;
    const char* text;
  };
  const Row rows[] = {
      {"no_records", "[]", "No inspections found."},
      {"record_without_comparisons_or_jobs",
       R"([{"schema_version":2,"execution_id":"e1","asset_name":"orders",
            "finished_at":"2025-01-02T03:04:05Z","comparisons":[],"jobs":[]}])",
       "=== orders  execution_id: e1 ===\n"
       "\n"},
      {"comparison_cells",
       R"([{"schema_version":2,"execution_id":"e1","asset_name":"orders","finished_at":"t",
            "comparisons":[
              {"type":"table row count","name":"orders","before":null,"after":120},
              {"type":"x","name":"n","before":{"state":"drifted","reason":"late"},
               "after":{"state":"ready"}},
              {"type":"x","name":"n","before":{"rows":1,"a":[]},"after":[1,"b"]}],
            "jobs":[]}])",
       "=== orders  execution_id: e1 ===\n"
       "\n"
       "  Type             Name    Before             After    \n"
       "  table row count  orders  -                  120      \n"
       "  x                n       drifted (late)     ready    \n"
       "  x                n       {\"a\":[],\"rows\":1}  [1,\"b\"]  \n"
       "\n"},
      // Widths never fall below the headers'; "ü" is two bytes, so its column is one character
      // wider than it looks.
      {"narrow_cells_and_multi_byte",
       R"([{"schema_version":2,"execution_id":"e1","asset_name":"a","finished_at":"t",
            "comparisons":[{"type":"ü","name":"","before":1,"after":2}],"jobs":[]}])",
       "=== a  execution_id: e1 ===\n"
       "\n"
       "  Type  Name  Before  After  \n"
       "  ü     \x20     1       2      \n"
       "\n"},
      {"jobs_and_several_records",
       R"([{"schema_version":2,"execution_id":"e2","asset_name":"a","finished_at":"t",
            "comparisons":[],
            "jobs":[{"job_id":"job_1","statement_type":"MERGE","details":{"x":1}},
                    {"job_id":"job_2","details":{}}]},
           {"schema_version":2,"execution_id":"e1","asset_name":"a","finished_at":"t",
            "comparisons":[{"type":"row count","name":"t","before":10,"after":10}],
            "jobs":[{"job_id":"job_0","statement_type":null,"details":{}}]}])",
       "=== a  execution_id: e2 ===\n"
       "\n"
       "Sync executed\n"
       "  job_1  MERGE\n"
       "  job_2  \n"
       "\n"
       "=== a  execution_id: e1 ===\n"
       "\n"
       "  Type       Name  Before  After  \n"
       "  row count  t     10      10     \n"
       "\n"
       "Sync executed\n"
       "  job_0  \n"
       "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto text = inspect_to_text(row.json);
    // Must come before the dereference below, which is undefined when no text was returned. A
    // failed ASSERT also leaves the test, so later rows do not run.
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, row.text);
  }
}

TEST(InspectToText, ReaderMessagesWithoutPrefix) {
  struct Row {
    const char* name;
    const char* json;
    const char* error;
  };
  const Row rows[] = {
      {"not_json", "[1",
       "syntax error while parsing array - unexpected end of input; expected ']' at line 1 column "
       "2"},
      {"object", "{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"missing_member",
       R"([{"schema_version":2,"execution_id":"e","asset_name":"a","finished_at":"t",
            "comparisons":[]}])",
       "missing field `jobs` at line 2 column 29"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto text = inspect_to_text(row.json);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), row.error);
  }
}

}  // namespace
}  // namespace vesk::interface::format
