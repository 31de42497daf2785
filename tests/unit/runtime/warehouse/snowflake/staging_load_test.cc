/*
 * Checks the exact text by which JSON Lines data reaches a Snowflake staging table, without a
 * connection. jsonl_lines cuts the text into lines, build_create_staging_sql replaces a table of
 * one VARIANT column, and build_insert_statements packs the lines into statements. Those
 * statements form an ordered sequence: the first overwrites the table's rows and later ones
 * append, so running the overwrite after an append would lose rows. A batch is bounded both by its
 * number of lines and by the size of its statement.
 */
#include "runtime/warehouse/snowflake/staging_load.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vesk::runtime::warehouse::snowflake {
namespace {

using Lines = std::vector<std::string_view>;

TEST(SnowflakeStagingLoad, SplitsLines) {
  struct Row {
    const char* name;
    std::string_view text;
    Lines lines;
  };
  const Row rows[] = {
      {"empty", "", {}},
      {"line_ends_only", "\n\r\n\n", {}},
      {"last_line_without_end", "{\"a\":1}\n{\"a\":2}", {"{\"a\":1}", "{\"a\":2}"}},
      {"crlf_like_lf", "{\"a\":1}\r\n{\"a\":2}\r\n", {"{\"a\":1}", "{\"a\":2}"}},
      {"blank_line_dropped", "{}\n\n{}\n", {"{}", "{}"}},
      {"space_kept", "{}\n \n", {"{}", " "}},
      {"lone_cr_kept", "a\rb\r", {"a\rb\r"}},
      {"only_the_cr_before_lf_goes", "a\r\r\n", {"a\r"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(jsonl_lines(row.text), row.lines);
  }
}

TEST(SnowflakeStagingLoad, StatementTexts) {
  EXPECT_EQ(build_create_staging_sql("an\"a", "_staging_\"logs"),
            "CREATE OR REPLACE TABLE \"an\"\"a\".\"_staging_\"\"logs\" (data VARIANT)");
  // Quotes and backslashes are special in a Snowflake string literal, so both are doubled: it's
  // becomes it''s, and the two backslashes after C: become four. PARSE_JSON then receives the JSON
  // escape as it was. The line of one space stays a value of its own.
  const Lines lines = {"{\"n\":\"it's\"}", " ", "{\"p\":\"C:\\\\x\"}"};
  EXPECT_EQ(build_insert_statements("s", "t\"x", lines),
            std::vector<std::string>{
                "INSERT OVERWRITE INTO \"s\".\"t\"\"x\" (data) SELECT PARSE_JSON(column1) FROM "
                "VALUES ('{\"n\":\"it''s\"}'), (' '), ('{\"p\":\"C:\\\\\\\\x\"}')"});
  // No lines give no statement, since a VALUES list cannot be empty.
  EXPECT_TRUE(build_insert_statements("s", "t", {}).empty());
}

TEST(SnowflakeStagingLoad, BatchesOfTenThousandLines) {
  std::vector<std::string> texts;
  for (int i = 1; i <= 10'001; ++i) texts.push_back(std::to_string(i));
  // These are views into texts, so the loop above must finish first: a growing vector moves its
  // strings and would leave earlier views dangling.
  const Lines all(texts.begin(), texts.end());
  const std::string head = "INTO \"s\".\"t\" (data) SELECT PARSE_JSON(column1) FROM VALUES ";

  const auto exactly = build_insert_statements("s", "t", Lines(all.begin(), all.end() - 1));
  ASSERT_EQ(exactly.size(), 1u);
  EXPECT_TRUE(exactly[0].starts_with("INSERT OVERWRITE " + head + "('1'), ('2'), "));
  EXPECT_TRUE(exactly[0].ends_with(", ('10000')"));

  const auto one_more = build_insert_statements("s", "t", all);
  ASSERT_EQ(one_more.size(), 2u);
  EXPECT_EQ(one_more[0], exactly[0]);
  EXPECT_EQ(one_more[1], "INSERT " + head + "('10001')");
}

// The service refuses a statement much over a megabyte: a batch ends before its statement would
// pass max_insert_bytes, however few lines it holds; a line too long for any statement goes alone.
TEST(SnowflakeStagingLoad, BatchesEndBeforeTheirStatementPassesItsSizeLimit) {
  // Three of these make 900,000 bytes and fit in a statement; a fourth would make 1,200,000, so
  // size ends the batch long before the line count does.
  const std::string wide(300'000, 'w');
  const std::string huge(1'200'000, 'h');
  std::vector<std::string> texts = {wide, wide, wide, wide, "small", huge, "last"};
  const Lines lines(texts.begin(), texts.end());
  const auto statements = build_insert_statements("s", "t", lines);
  std::vector<std::size_t> counts;
  for (const std::string& statement : statements) {
    // Each value opens with (' and no line here contains that pair, so counting it counts lines.
    std::size_t values = 0;
    for (std::size_t at = statement.find("('"); at != std::string::npos;
         at = statement.find("('", at + 1)) {
      ++values;
    }
    counts.push_back(values);
    if (statement.find(huge) == std::string::npos) {
      EXPECT_LE(statement.size(), max_insert_bytes);
    }
  }
  // Three wide lines fill a statement; the fourth and "small" share the next; the huge line goes
  // alone, "last" after it.
  EXPECT_EQ(counts, (std::vector<std::size_t>{3, 2, 1, 1}));
  EXPECT_TRUE(statements[0].starts_with("INSERT OVERWRITE INTO"));
  EXPECT_TRUE(statements[3].starts_with("INSERT INTO"));
  EXPECT_TRUE(statements[3].ends_with("('last')"));
}

}  // namespace
}  // namespace vesk::runtime::warehouse::snowflake
