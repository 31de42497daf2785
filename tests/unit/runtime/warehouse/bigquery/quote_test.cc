/*
 * Checks that quote_identifier and quote_string put the same escapes inside different delimiters,
 * backticks for identifiers and single quotes for literals. Each row runs one text through both
 * functions.
 */
#include "runtime/warehouse/bigquery/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::runtime::warehouse::bigquery {
namespace {

TEST(BigQueryQuote, EscapesWhatWouldEndOrBendTheQuoting) {
  struct Row {
    const char* name;
    std::string text;
    const char* identifier;
    const char* literal;
  };
  // Backslashes are escaped as well as quotes: a\'b becomes a\\\'b, two characters for the
  // backslash and two for the quote. Both quote kinds and the backtick are escaped whichever
  // delimiter is used. The explicit length 5 keeps the NUL and what follows it in the string.
  const Row rows[] = {
      {"plain", "orders", "`orders`", "'orders'"},
      {"dots_stay", "proj.data.orders", "`proj.data.orders`", "'proj.data.orders'"},
      {"backtick", "ta`ble", "`ta\\`ble`", "'ta\\`ble'"},
      {"single_quote", "o'brien", "`o\\'brien`", "'o\\'brien'"},
      {"double_quote", "say \"hi\"", "`say \\\"hi\\\"`", "'say \\\"hi\\\"'"},
      {"trailing_backslash", "dir\\", "`dir\\\\`", "'dir\\\\'"},
      {"backslash_before_quote", "a\\'b", "`a\\\\\\'b`", "'a\\\\\\'b'"},
      {"line_breaks_and_tab", "a\nb\rc\td", "`a\\nb\\rc\\td`", "'a\\nb\\rc\\td'"},
      {"other_controls", std::string("a\0b\x1f\x7f", 5), "`a\\u0000b\\u001F\\u007F`",
       "'a\\u0000b\\u001F\\u007F'"},
      {"utf8_stays", "caf\xc3\xa9", "`caf\xc3\xa9`", "'caf\xc3\xa9'"},
      {"empty", "", "``", "''"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(quote_identifier(row.text), row.identifier);
    EXPECT_EQ(quote_string(row.text), row.literal);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::bigquery
