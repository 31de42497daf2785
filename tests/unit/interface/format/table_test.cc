/*
 * Covers the table formatter at three levels: json_to_text from JSON text to finished table,
 * format_table on an array that is already parsed, and append_padded, which fills up a single
 * cell. The column lists decide which members are read and under which headings, while the
 * description passed last serves the error message. Expected tables are compared byte for byte.
 */
#include "interface/format/table.h"

#include <gtest/gtest.h>

#include <string>

#include "interface/format/padding.h"

namespace vesk::interface::format {
namespace {

// Width is measured in bytes, but padding counts characters. "büro_日" has 9 bytes and 6
// characters, so its column is 9 wide and the cell gets 3 blanks of padding plus the gap of 2. An
// element that is not an object still takes a line, with "null" in each column.
TEST(JsonToText, Tables) {
  struct Row {
    const char* name;
    // A span only refers to the columns, so the array behind it has to outlive the rows.
    std::span<const Column> columns;
    const char* json;
    std::string text;
  };
  // An object in a cell is written as key=value pairs joined by ", ". The reason is empty in the
  // input, so only its key remains.
  const std::string suspended = "asset_name=b, execution_id=e1, reason, suspended_at=t";
  // The suspension is 53 characters long, which leaves 49 blanks after "null". The header
  // "SUSPENDED" is 5 characters longer than "null", hence the substr(5) in the expected text.
  const std::string fill(suspended.size() - 4, ' ');  // pads "null" to the suspension's width
  const Row rows[] = {
      {"empty_array_is_the_header_line", evaluate_columns, "[]", "ASSET  READY\n"},
      {"cells_padded_last_column_too", evaluate_columns, R"([{"assetName":"a","ready":true}])",
       "ASSET  READY\n"
       "a      true \n"},
      {"long_cell_widens_its_column", evaluate_columns,
       R"([{"assetName":"orders_daily","ready":false},{"assetName":"b","ready":true}])",
       "ASSET         READY\n"
       "orders_daily  false\n"
       "b             true \n"},
      // "ü" and "日" take 2 and 3 bytes: the column is 9 bytes wide, and every line of it is 9
      // characters long.
      {"multi_byte_cells", evaluate_columns,
       R"([{"assetName":"büro_日","ready":true},{"assetName":"x","ready":false}])",
       "ASSET      READY\n"
       "büro_日     true \n"
       "x          false\n"},
      {"element_not_object", evaluate_columns, R"([3, null, ["assetName"]])",
       "ASSET  READY\n"
       "null   null \n"
       "null   null \n"
       "null   null \n"},
      {"status_rows", status_columns,
       R"([{"asset":"a","evaluation":{"assetName":"a","ready":true,"conditions":[]}},
           {"asset":"b","suspended":{"asset_name":"b","execution_id":"e1","reason":"",
                                     "suspended_at":"t"}}])",
       "ASSET  READY  SUSPENDED" + fill.substr(5) + "\n" +  //
           "a      true   null" + fill + "\n" +             //
           "b      null   " + suspended + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto text = json_to_text(row.json, row.columns, "rows");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, row.text);
  }
}

// The whole answer object is refused rather than searched for its "assets", and so is a string
// that merely looks like an array. Parse errors keep the reader's position: in not_json, column 10
// is the brace that cuts the literal short.
TEST(JsonToText, Errors) {
  struct Row {
    const char* name;
    const char* json;
    const char* error;
  };
  const Row rows[] = {
      {"not_json", "{\"a\": tru}",
       "invalid JSON: syntax error while parsing value - invalid literal at line 1 column 10"},
      {"empty_text", "",
       "invalid JSON: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal at line 1 column 1"},
      // The error says which array is meant, not only that an array is.
      {"whole_status_answer", R"({"assets":[]})",
       "expected JSON array of assets (the \"assets\" of asset_status's answer)"},
      {"scalar", "\"[]\"",
       "expected JSON array of assets (the \"assets\" of asset_status's answer)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto text = json_to_text(row.json, status_columns, status_rows);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), row.error);
  }
}

// Columns are as wide as their widest cell, also past what 16 bits can count.
TEST(FormatTable, ColumnWiderThanSixteenBits) {
  // 70000 does not fit in 16 bits. Cut down to them it would become 4464, and the short row would
  // be padded far too little.
  const std::string wide(70000, 'w');
  nlohmann::json rows = nlohmann::json::array();
  // nlohmann turns a braced list of pairs into an object when each pair starts with a string, so
  // this appends one object with two members.
  rows.push_back({{"assetName", wide}, {"ready", true}});
  rows.push_back({{"assetName", "a"}, {"ready", false}});
  auto text = format_table(rows, evaluate_columns, evaluate_rows);
  ASSERT_TRUE(text);
  // The padding is 70000 less the cell's own length: 69995 for the 5 letters of "ASSET" and 69999
  // for "a". The two blanks after it are the column gap.
  EXPECT_EQ(*text, "ASSET" + std::string(69995, ' ') + "  READY\n" + wide + "  true \n" + "a" +
                       std::string(69999, ' ') + "  false\n");
}

TEST(Padding, CountsCharactersNotBytes) {
  std::string out;
  // Two characters in six bytes: counted in characters four blanks are due, counted in bytes there
  // would be none.
  append_padded(out, "日本", 6);
  append_padded(out, "\xff|", 3);  // a stray byte counts as one character
  // Text longer than the width is appended whole, neither cut nor padded.
  append_padded(out, "longer", 2);
  EXPECT_EQ(out, "日本    \xff| longer");
}

}  // namespace
}  // namespace vesk::interface::format
