/*
 * Pins the text that ls_to_text makes of a JSON object with up to four lists, each printed as a
 * titled table. Well-formed JSON of an unexpected shape gives empty text, and only text that does
 * not parse gives an error.
 */
#include "interface/format/ls_text.h"

#include <gtest/gtest.h>

namespace vesk::interface::format {
namespace {

// Sections follow a fixed order, whatever the order of the members: the second row has "syncs"
// first and "connections" later, yet Connections is printed first. A section without rows leaves
// neither a title nor a blank line. In cells, a label with an empty value shows its key alone, a
// missing member shows "null", and an empty list shows as blanks.
TEST(LsToText, Sections) {
  struct Row {
    const char* name;
    const char* json;
    const char* text;
  };
  const Row rows[] = {
      {"assets_only",
       R"({"assets":[{"name":"orders","labels":{"team":"","tier":"gold"},"upstreams":["raw","stg"],
                      "autoSync":true,"onDrift":[]},
                     {"name":"raw","autoSync":false,"onDrift":[]}],
           "connections":[],"conditions":[],"syncs":[]})",
       "Assets\n"
       "NAME    LABELS           UPSTREAMS  AUTO SYNC\n"
       "orders  team, tier=gold  raw, stg   true     \n"
       "raw     null             null       false    \n"},
      {"blank_line_between_sections",
       R"({"syncs":[{"name":"s"}],"conditions":[{"name":"fresh","conditionNames":[]},
                                               {"name":"c","conditionNames":["a","b"]}],
           "connections":[{"name":"wh"}],"assets":[]})",
       "Connections\n"
       "NAME\n"
       "wh  \n"
       "\n"
       "Conditions\n"
       "NAME   CONDITIONS\n"
       "fresh            \n"
       "c      a, b      \n"
       "\n"
       "Syncs\n"
       "NAME\n"
       "s   \n"},
      {"no_rows", R"({"assets":[],"connections":[],"conditions":[],"syncs":[]})", ""},
      {"sections_missing_or_not_arrays", R"({"assets":{"name":"a"},"syncs":"s"})", ""},
      {"not_an_object", R"([{"name":"a"}])", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto text = ls_to_text(row.json);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, row.text);
  }
}

// Column 13 is the closing brace, found where a value or the end of the array was due.
TEST(LsToText, InvalidJson) {
  EXPECT_EQ(
      ls_to_text("{\"assets\": [}").error(),
      "invalid JSON: syntax error while parsing value - unexpected '}'; expected '[', '{', or "
      "a literal at line 1 column 13");
}

}  // namespace
}  // namespace vesk::interface::format
