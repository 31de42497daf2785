#include "runtime/warehouse/snowflake/freshness_query.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::runtime::warehouse::snowflake {
namespace {

constexpr const char* kColumnHead = "SELECT TO_CHAR(CONVERT_TIMEZONE('UTC', MAX(";
constexpr const char* kColumnMiddle = ")), 'YYYY-MM-DD\"T\"HH24:MI:SS.FF3\"Z\"') FROM ";
constexpr const char* kMetadataHead =
    "SELECT TO_CHAR(CONVERT_TIMEZONE('UTC', LAST_ALTERED), 'YYYY-MM-DD\"T\"HH24:MI:SS.FF3\"Z\"') "
    "FROM ";

TEST(SnowflakeFreshness, WithAColumn) {
  struct Row {
    const char* name;
    const char* table;
    const char* column;
    std::string sql;
  };
  const Row rows[] = {
      {"plain", "orders", "updated_at",
       std::string(kColumnHead) + "\"updated_at\"" + kColumnMiddle + "\"orders\""},
      {"dots_stay_in_one_identifier", "an.orders", "updated_at",
       std::string(kColumnHead) + "\"updated_at\"" + kColumnMiddle + "\"an.orders\""},
      {"double_quotes_doubled", "o\"rders", "up\"d",
       std::string(kColumnHead) + "\"up\"\"d\"" + kColumnMiddle + "\"o\"\"rders\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(column_freshness_sql(row.table, row.column), row.sql);
  }
}

TEST(SnowflakeFreshness, FromTheMetadata) {
  struct Row {
    const char* name;
    const char* database;
    const char* table;
    std::string where;  // what follows the head
  };
  const Row rows[] = {
      {"schema_before_the_first_dot", "RAW", "an.orders",
       "\"RAW\".INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'an' AND TABLE_NAME = 'orders'"},
      {"further_dots_in_the_table", "RAW", "a.b.c",
       "\"RAW\".INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'a' AND TABLE_NAME = 'b.c'"},
      {"configured_schema", "RAW", "orders",
       "\"RAW\".INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'PUBLIC' AND TABLE_NAME = "
       "'orders'"},
      {"quotes_doubled", "R\"AW", "o'sch.o'brien",
       "\"R\"\"AW\".INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'o''sch' AND TABLE_NAME = "
       "'o''brien'"},
      // A backslash would otherwise start an escape; at the end it would escape the quote.
      {"backslashes_doubled", "RAW", "s\\b.t\\",
       "\"RAW\".INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 's\\\\b' AND TABLE_NAME = 't\\\\'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(metadata_freshness_sql(row.database, "PUBLIC", row.table), kMetadataHead + row.where);
  }
}

TEST(SnowflakeFreshness, RecognisesExactlyItsOwnQueries) {
  const std::string column = column_freshness_sql("o\"r", "a\"\"b");
  const std::string metadata = metadata_freshness_sql("D\"B", "s", "o'x\\.b'r\\'");
  EXPECT_TRUE(is_freshness_query(column));
  EXPECT_TRUE(is_freshness_query(metadata));
  EXPECT_TRUE(is_freshness_query(column_freshness_sql("", "")));
  struct Row {
    const char* name;
    std::string sql;
  };
  const Row others[] = {
      {"another_query", "SELECT 1"},
      {"more_after_the_table", column + " WHERE true"},
      {"statement_after_it", metadata + "; DROP TABLE t"},
      {"unclosed_identifier", std::string(kColumnHead) + "\"a" + kColumnMiddle + "\"t\""},
      {"single_backslash_in_literal",
       std::string(kMetadataHead) +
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
