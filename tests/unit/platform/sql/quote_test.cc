/*
 * Feeds tables of inputs through the SQL quoting functions and compares the results with exact
 * strings. Quoting is checked as a round trip: a text is wrapped and its own quotes doubled, then
 * take_quoted must remove just that part from the front of a longer string. Refused input must
 * leave the caller's view unchanged, and a table name gets a qualifier in front only when the
 * schema is not empty.
 */
#include "platform/sql/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vesk::platform::sql {
namespace {

TEST(QuoteDoubling, DoublesOnlyItsOwnQuoteAndIsTakenBackWhole) {
  struct Row {
    const char* name;
    std::string_view text;
    char quote;
    std::string_view quoted;
  };
  // In only_quotes the two quotes double to four, and the enclosing pair makes six.
  const Row rows[] = {
      {"empty", "", '"', R"("")"},
      {"dotted_name_stays_one", "a.b", '"', R"("a.b")"},
      {"own_quote_doubled", R"(say "hi")", '"', R"("say ""hi""")"},
      {"other_quote_and_backslash_kept", R"(it's \)", '"', R"("it's \")"},
      {"literal", "it's", '\'', "'it''s'"},
      {"only_quotes", "''", '\'', "''''''"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string quoted = quote_doubling(row.text, row.quote);
    EXPECT_EQ(quoted, row.quoted);
    // Taken off the front of a longer text, exactly the quoted part goes.
    const std::string text = quoted + " FROM t";
    // take_quoted moves this view forward in place, so text has to stay alive while rest is read.
    std::string_view rest = text;
    EXPECT_TRUE(take_quoted(rest, row.quote));
    EXPECT_EQ(rest, " FROM t");
  }
}

TEST(TakeQuoted, RefusesWhatIsNoWholeQuotedTextAndLeavesItAlone) {
  struct Row {
    const char* name;
    std::string_view text;
  };
  // In ends_in_a_doubled_quote the last two quotes count as one escaped quote, so nothing closes
  // the text.
  const Row rows[] = {
      {"empty", ""},
      {"unquoted", "abc"},
      {"other_quote", "'abc'"},
      {"never_closed", R"("abc)"},
      {"ends_in_a_doubled_quote", R"("abc"")"},
      {"lone_quote", R"(")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string_view rest = row.text;
    EXPECT_FALSE(take_quoted(rest, '"'));
    EXPECT_EQ(rest, row.text);
  }
}

TEST(DoubleQuotedTable, QualifiesOnlyByAGivenSchemaAndQuotesEachNameApart) {
  struct Row {
    const char* name;
    std::string_view schema;
    std::string_view table;
    std::string_view quoted;
  };
  // In the last row the table's two quotes become four, and the closing one makes five after the
  // t.
  const Row rows[] = {
      {"no_schema", "", "runs", R"("runs")"},
      {"schema", "logs", "runs", R"("logs"."runs")"},
      // A dot inside a name stays in its name, never splitting it into a further qualifier.
      {"dots_inside_names", "a.b", "c.d", R"("a.b"."c.d")"},
      {"quotes_doubled_in_each", R"(my"schema)", R"(t"")", R"("my""schema"."t""""")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(double_quoted_table(row.schema, row.table), row.quoted);
  }
}

}  // namespace
}  // namespace vesk::platform::sql
