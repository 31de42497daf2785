/*
 * Feeds generated text to the statement parser under three dialects and checks properties that
 * must hold for any input, instead of exact results. A generator joins fragments and stray bytes
 * into a text; the parser must then return a located error or statements that can be cut out and
 * parsed again unchanged. A second test goes straight to the nesting limit, from far above it and
 * from exactly on it.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

#include "platform/sql/parser.h"
#include "runtime/warehouse/bigquery/sql_dialect.h"
#include "runtime/warehouse/duckdb/sql_dialect.h"
#include "runtime/warehouse/snowflake/sql_dialect.h"

namespace vesk::platform::sql {
namespace {

// These pointers are taken before the tests start and lead into the object that each dialect()
// returns by reference, so that object must outlive the tests.
const std::array<const DialectRules*, 3> dialects{&runtime::warehouse::bigquery::dialect().rules,
                                                  &runtime::warehouse::snowflake::dialect().rules,
                                                  &runtime::warehouse::duckdb::dialect().rules};

// Pieces that open, close or split strings, comments and statements in some dialect.
constexpr std::array<std::string_view, 40> fragments{
    "SELECT", "WITH", "a",  "AS",  "(",    ")",   "[",   "]",      ";",      "'",
    "\"",     "`",    "$$", "$t$", "--",   "/*",  "*/",  "/*/",    "#",      "//",
    "\n",     "\r",   "\\", "E'",  "r'''", "b\"", "'''", "INTO",   "DELETE", " ",
    ",",      "->>",  "$1", "@p",  "1e5",  "é",   "x",   "VALUES", "FROM",   "RECURSIVE"};

// One text in ten is random bytes; the others are random fragments with a few ASCII bytes.
std::string random_text(std::mt19937& random) {
  // This counts pieces, not bytes, and zero is allowed, so empty text is tried as well.
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::size_t> fragment(0, fragments.size() - 1);
  // The type is int because the standard does not allow this distribution over char types; the
  // value is narrowed when appended.
  std::uniform_int_distribution<int> byte(0, 255);
  const bool bytes_only = percent(random) < 10;
  std::string text;
  for (int n = length(random); n > 0; --n) {
    if (bytes_only) {
      text += static_cast<char>(byte(random));
    } else if (percent(random) < 10) {
      // The mask clears the top bit, so these stray bytes cannot break the UTF-8 of the fragments
      // around them. Invalid UTF-8 is left to the rounds of pure random bytes.
      text += static_cast<char>(byte(random) & 0x7F);
    } else {
      text += fragments[fragment(random)];
    }
  }
  return text;
}

// Whatever the text, parsing ends with an error that names a place, or with statements that
// lie in order inside the text and parse alone to themselves.
TEST(ParseStatementsFuzz, RandomTextNeverBreaksTheParser) {
  // The fixed seed makes a failure repeat on the next run with the same standard library.
  std::mt19937 random(20240611);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(random);
    for (const DialectRules* rules : dialects) {
      const DialectRules& dialect = *rules;
      auto statements = parse_statements(text, dialect);
      if (!statements) {
        const std::string message = statements.error().to_string();
        ASSERT_NE(message.find(" at line "), std::string::npos) << message;
        continue;
      }
      std::size_t end_of_previous = 0;
      for (const Statement& statement : *statements) {
        ASSERT_FALSE(statement.text.empty()) << text;
        // A statement's text is a view into the input, so subtracting the pointers gives its
        // offset. The input must therefore stay alive and unmoved while the statements are used.
        const auto begin = static_cast<std::size_t>(statement.text.data() - text.data());
        ASSERT_GE(begin, end_of_previous) << text;
        ASSERT_LE(begin + statement.text.size(), text.size()) << text;
        end_of_previous = begin + statement.text.size();
        auto alone = parse_statements(statement.text, dialect);
        ASSERT_TRUE(alone.has_value()) << text;
        // Cutting a statement out must not change how it splits. The size is asserted first
        // because front() needs an element.
        ASSERT_EQ(alone->size(), 1u) << text;
        EXPECT_EQ(alone->front().text, statement.text) << text;
        EXPECT_EQ(alone->front().kind, statement.kind) << text;
      }
    }
  }
}

TEST(ParseStatementsFuzz, DeepNestingIsBoundedWithoutCrashing) {
  const std::string parentheses(200000, '(');
  // The depth error must come at bracket 1001, long before the end of the 200000, so the work on
  // hostile nesting stays bounded.
  auto deep = parse_statements(parentheses, runtime::warehouse::duckdb::dialect().rules);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().to_string(),
            "brackets nested deeper than 1000 levels at line 1, column 1001");

  std::string nested_with;
  // Builds a text exactly at the limit. With a depth of 2 it would be: WITH a AS (WITH a AS
  // (SELECT 1) SELECT 1) SELECT 1.
  for (std::size_t i = 0; i < max_bracket_depth; ++i) nested_with += "WITH a AS (";
  nested_with += "SELECT 1";
  for (std::size_t i = 0; i < max_bracket_depth; ++i) nested_with += ") SELECT 1";
  auto parsed = parse_statements(nested_with, runtime::warehouse::bigquery::dialect().rules);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ(parsed->front().kind, StatementKind::query);
}

}  // namespace
}  // namespace vesk::platform::sql
