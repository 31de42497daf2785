/*
 * Checks the SQL text that asks Snowflake how fresh a table is, either from the newest value of a
 * column or from the time in the metadata when the table was last altered. The expected texts are
 * put together from the shared heads below, so each row spells out only the part that its names
 * change. The last test feeds queries from both builders to the recogniser, and then near misses,
 * many of them made by changing those same queries. No query is run.
 */
#include "runtime/warehouse/snowflake/freshness_query.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace vesk::runtime::warehouse::snowflake {
namespace {

// A column query is this head, the quoted column, `column_middle` and the quoted table, in that
// order. The time is converted to UTC before it is formatted because the Z in the format is a
// fixed letter: without the conversion, the text would claim UTC for a time in another zone.
constexpr const char* column_head = "SELECT TO_CHAR(CONVERT_TIMEZONE('UTC', MAX(";
constexpr const char* column_middle = ")), 'YYYY-MM-DD\"T\"HH24:MI:SS.FF3\"Z\"') FROM ";
// There is no MAX here, since the WHERE clause that follows picks one table by schema and name.
constexpr const char* metadata_head =
    "SELECT TO_CHAR(CONVERT_TIMEZONE('UTC', LAST_ALTERED), 'YYYY-MM-DD\"T\"HH24:MI:SS.FF3\"Z\"') "
    "FROM ";

// The query, or the error's text.
std::string sql_or_error(const std::expected<std::string, ConnectionError>& sql) {
  return sql ? *sql : sql.error().to_string();
}

// Covers how names are carried into the query and how a bad table or column name is reported.
TEST(SnowflakeFreshness, WithAColumn) {
  struct Row {
    const char* name;
    const char* table;
    const char* column;
    std::string sql;  // or the error's text
  };
  // A `std::string` is needed at the start of each sum, because two C strings cannot be joined
  // with a plus.
  const std::string head = column_head;
  // Names are put in double quotes in the query even when they came without them, so they must
  // already be in upper case: orders becomes "ORDERS". A quoted name keeps its case, and a quote
  // inside it is doubled again on the way out, so "upd""at" comes out as it went in. The error
  // says whether the table or the column was at fault.
  const Row rows[] = {
      {"names_upper_cased", "orders", "updated_at",
       head + "\"UPDATED_AT\"" + column_middle + "\"ORDERS\""},
      {"schema_and_table", "an.orders", "updated_at",
       head + "\"UPDATED_AT\"" + column_middle + "\"AN\".\"ORDERS\""},
      {"database_schema_table", "db.an.orders", "Updated_At",
       head + "\"UPDATED_AT\"" + column_middle + "\"DB\".\"AN\".\"ORDERS\""},
      {"quoted_names_as_written", "an.\"Mixed\"", "\"upd\"\"at\"",
       head + "\"upd\"\"at\"" + column_middle + "\"AN\".\"Mixed\""},
      {"quoted_dot_stays_in_its_name", "\"a.b\"", "c", head + "\"C\"" + column_middle + "\"a.b\""},
      {"four_parts", "w.x.y.z", "c",
       "query failed: invalid Snowflake table name 'w.x.y.z': more than three parts"},
      {"column_not_a_name", "orders", "\"c",
       "query failed: invalid Snowflake column name '\"c': unbalanced double quote"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sql_or_error(column_freshness_sql(row.table, row.column)), row.sql);
  }
}

// The connection supplies the database and schema that the table text leaves out; parts given in
// the text win over them.
TEST(SnowflakeFreshness, FromTheMetadata) {
  struct Row {
    const char* name;
    const char* database;
    const char* table;
    std::string where;  // what follows the head, or the error's text
  };
  const Row rows[] = {
      {"connection_database_and_schema", "raw", "orders",
       "\"RAW\".INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'PUBLIC' AND TABLE_NAME = "
       "'ORDERS'"},
      {"schema_of_the_text", "RAW", "an.orders",
       "\"RAW\".INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'AN' AND TABLE_NAME = 'ORDERS'"},
      {"database_of_the_text", "RAW", "db.an.orders",
       "\"DB\".INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'AN' AND TABLE_NAME = 'ORDERS'"},
      {"quoted_names_exactly", "\"Raw\"", "\"Mixed\"",
       "\"Raw\".INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'PUBLIC' AND TABLE_NAME = "
       "'Mixed'"},
      {"quotes_doubled", "\"R\"\"AW\"", "\"o'sch\".\"o'brien\"",
       "\"R\"\"AW\".INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'o''sch' AND TABLE_NAME = "
       "'o''brien'"},
      // A backslash would otherwise start an escape; at the end it would escape the quote.
      {"backslashes_doubled", "RAW", "\"s\\b\".\"t\\\"",
       "\"RAW\".INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 's\\\\b' AND TABLE_NAME = "
       "'t\\\\'"},
      {"four_parts", "RAW", "a.b.c.d",
       "query failed: invalid Snowflake table name 'a.b.c.d': more than three parts"},
      {"connection_database_not_a_name", "\"RAW", "orders",
       "query failed: invalid Snowflake database name '\"RAW': unbalanced double quote"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The connection's schema is the same for each row and is passed in lower case, so 'PUBLIC' in
    // an expected text also shows that it was resolved like any other name.
    const std::string sql = sql_or_error(metadata_freshness_sql(row.database, "public", row.table));
    // An error row holds the complete message, so the head is put in front only when the row
    // expects a query.
    EXPECT_EQ(sql, row.where.starts_with("query failed") ? row.where : metadata_head + row.where);
  }
}

TEST(SnowflakeFreshness, RecognisesExactlyItsOwnQueries) {
  struct Row {
    const char* name;
    std::string sql;
  };
  // The results are used without a check, so these names must be ones that the builders accept.
  // They hold doubled quotes, dots, single quotes and backslashes, so that the recogniser has to
  // follow the escaping and cannot just look for the next quote.
  const Row own[] = {
      {"column_one_part", *column_freshness_sql("\"o\"\"r\"", "\"a\"\"\"\"b\"")},
      {"column_two_parts", *column_freshness_sql("an.orders", "c")},
      {"column_three_parts", *column_freshness_sql("\"d.b\".an.orders", "c")},
      {"metadata", *metadata_freshness_sql("\"D\"\"B\"", "s", "\"o'x\\\".\"b'r\\'\"")},
  };
  for (const Row& row : own) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(is_freshness_query(row.sql)) << row.sql;
  }
  // These are taken by position, as is `own[2]` below, so reordering the rows above would change
  // what the near misses are built from.
  const std::string column = own[1].sql;
  const std::string metadata = own[3].sql;
  // A match has to cover the text from start to end, so a trailing dot, a fourth part or a second
  // statement is enough to refuse it. In 's\' the lone backslash would escape the closing quote,
  // and the literal would not end where it seems to. The lower-case query asks for the same thing
  // in SQL, but it is not the spelling that the builders write.
  const Row others[] = {
      {"another_query", "SELECT 1"},
      {"more_after_the_table", column + " WHERE true"},
      {"four_parts", own[2].sql + ".\"X\""},
      {"dot_without_a_name", column + "."},
      {"statement_after_it", metadata + "; DROP TABLE t"},
      {"unclosed_identifier", std::string(column_head) + "\"a" + column_middle + "\"t\""},
      {"single_backslash_in_literal",
       std::string(metadata_head) +
           "\"D\".INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 's\\' AND TABLE_NAME = 't'"},
      {"lower_case",
       "select to_char(convert_timezone('UTC', max(\"c\")), "
       "'YYYY-MM-DD\"T\"HH24:MI:SS.FF3\"Z\"') from \"t\""},
  };
  for (const Row& row : others) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(is_freshness_query(row.sql));
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::snowflake
