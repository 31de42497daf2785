/*
 * Checks how written Snowflake names are turned into the exact names they stand for. An unquoted
 * name is put in upper case; a quoted one loses its outer quotes, keeps its case and has each
 * doubled quote made single. A table text is first split at the dots outside quotes, and its parts
 * then follow the same rules. Each row expects either the resolved name or the complete error
 * message, so the wording of the errors is fixed here too.
 */
#include "runtime/warehouse/snowflake/identifier.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::runtime::warehouse::snowflake {
namespace {

// Covers a single name, in which a dot has no meaning of its own.
TEST(SnowflakeIdentifier, ResolvesOneName) {
  struct Row {
    const char* name;
    const char* written;
    std::string resolved;  // or the error's text
  };
  // Four double quotes are an outer pair around one doubled quote and give a single quote
  // character, while two are a quoted name with nothing in it and are refused. An empty text
  // without quotes is not an error here and stays empty. In "Mi"xed" the quote after Mi already
  // closes the name, so what follows makes the quotes unbalanced.
  const Row rows[] = {
      {"unquoted_upper_cased", "transforming", "TRANSFORMING"},
      {"unquoted_mixed_case", "Analytics_2", "ANALYTICS_2"},
      // The full mapping: one character may become several.
      {"unquoted_full_unicode_mapping", "straße_ŉ", "STRASSE_ʼN"},
      {"quoted_kept_exactly", "\"Mixed\"", "Mixed"},
      {"quoted_keeps_dots_and_blanks", "\"a.b c\"", "a.b c"},
      {"doubled_quote_is_one", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {"only_a_doubled_quote", "\"\"\"\"", "\""},
      {"empty_stays_empty", "", ""},
      {"unclosed", "\"Mixed",
       "query failed: invalid Snowflake warehouse name '\"Mixed': unbalanced double quote"},
      {"lone_quote", "\"",
       "query failed: invalid Snowflake warehouse name '\"': unbalanced double quote"},
      {"text_after_the_closing_quote", "\"Mi\"xed\"",
       "query failed: invalid Snowflake warehouse name '\"Mi\"xed\"': unbalanced double quote"},
      {"quote_inside_unquoted", "wh\"1\"",
       "query failed: invalid Snowflake warehouse name 'wh\"1\"': double quote inside an unquoted "
       "name"},
      {"empty_quoted", "\"\"",
       "query failed: invalid Snowflake warehouse name '\"\"': empty quoted name"},
      // Quoted or not, a control character is no part of a name, and stays out of the message.
      {"line_break", "wh\n",
       "query failed: invalid Snowflake warehouse name: it holds a control "
       "character"},
      {"quoted_tab", "\"a\tb\"",
       "query failed: invalid Snowflake warehouse name: it holds a "
       "control character"},
      {"delete", "wh\x7f",
       "query failed: invalid Snowflake warehouse name: it holds a control "
       "character"},
      // Any other character stays part of the name.
      {"non_breaking_space_quoted", "\"a\u00a0b\"", "a\u00a0b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The second argument is the word that the error messages use for the kind of name.
    auto name = resolve_name(row.written, "warehouse");
    EXPECT_EQ(name ? *name : name.error().to_string(), row.resolved);
  }
}

// Covers the split into parts and the errors that only a text of several parts can have.
TEST(SnowflakeIdentifier, SplitsATableAtDotsOutsideQuotes) {
  struct Row {
    const char* name;
    const char* written;
    // Having no table marks a row that expects an error, and the loop below chooses its checks by
    // that.
    std::optional<TableName> table;
    std::string error;  // when there is no table
  };
  // Parts are filled from the right: one part is the table, two are schema and table, three add
  // the database. In "a"".b".c the doubled quote does not close the name, so the first dot belongs
  // to the schema a".b and only the second one splits. An empty text is an error here, unlike in
  // `resolve_name`. The literal with the control character is written in two pieces because the
  // hex escape would otherwise take in the letters d and e.
  const Row rows[] = {
      {"table_alone", "orders", TableName{.table = "ORDERS"}, ""},
      {"schema_and_table", "an.orders", TableName{.schema = "AN", .table = "ORDERS"}, ""},
      {"database_schema_table", "db.an.orders",
       TableName{.database = "DB", .schema = "AN", .table = "ORDERS"}, ""},
      {"quoted_part_keeps_its_dot", "an.\"ord.ers\"", TableName{.schema = "AN", .table = "ord.ers"},
       ""},
      {"quoted_parts_mixed", "\"Db\".an.\"Mixed\"",
       TableName{.database = "Db", .schema = "AN", .table = "Mixed"}, ""},
      {"doubled_quote_before_a_dot", "\"a\"\".b\".c", TableName{.schema = "a\".b", .table = "C"},
       ""},
      {"four_parts", "a.b.c.d", std::nullopt,
       "query failed: invalid Snowflake table name 'a.b.c.d': more than three parts"},
      {"empty_text", "", std::nullopt, "query failed: invalid Snowflake table name '': empty part"},
      {"leading_dot", ".orders", std::nullopt,
       "query failed: invalid Snowflake table name '.orders': empty part"},
      {"dots_together", "an..orders", std::nullopt,
       "query failed: invalid Snowflake table name 'an..orders': empty part"},
      {"trailing_dot", "an.orders.", std::nullopt,
       "query failed: invalid Snowflake table name 'an.orders.': empty part"},
      // The dot falls inside the unclosed quote: one part, unbalanced.
      {"unclosed_quote", "\"an.orders", std::nullopt,
       "query failed: invalid Snowflake table name '\"an.orders': unbalanced double quote"},
      {"quote_inside_a_part", "an.ord\"ers\"", std::nullopt,
       "query failed: invalid Snowflake table name 'an.ord\"ers\"': double quote inside an "
       "unquoted name"},
      {"empty_quoted_part", "an.\"\"", std::nullopt,
       "query failed: invalid Snowflake table name 'an.\"\"': empty quoted name"},
      {"control_character_in_a_quoted_part",
       "an.\"or\x01"
       "ders\"",
       std::nullopt, "query failed: invalid Snowflake table name: it holds a control character"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto table = resolve_table_name(row.written);
    if (row.table) {
      ASSERT_TRUE(table) << table.error().to_string();
      // The whole structure is compared, so a schema or database that the text does not give must
      // also be left at its default.
      EXPECT_EQ(*table, *row.table);
    } else {
      // The error can be read only when there is no table, so a text that is wrongly accepted ends
      // the test here.
      ASSERT_FALSE(table);
      EXPECT_EQ(table.error().to_string(), row.error);
    }
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::snowflake
