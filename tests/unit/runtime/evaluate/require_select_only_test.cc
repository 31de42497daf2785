/*
 * Checks that SQL text is accepted only when it is a single query, under the rules of three SQL
 * dialects. Each test fills a table of rows and hands it to one shared checker together with a
 * dialect's rules; the checker compares the outcome and the full message. The first table must
 * give the same results in all three dialects, while the others hold what is particular to one:
 * its quoting, comments, escapes and statement forms. Many rows hide a semicolon or a DROP inside
 * a string or comment, or place it just outside one, so a wrong token boundary changes the result.
 */
#include "runtime/evaluate/require_select_only.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "runtime/warehouse/bigquery/sql_dialect.h"
#include "runtime/warehouse/duckdb/sql_dialect.h"
#include "runtime/warehouse/snowflake/sql_dialect.h"

namespace vesk::runtime::evaluate {
namespace {

using platform::sql::DialectRules;

// Opens the message of every refusal checked here; the parser's message or the SQL text follows
// it.
constexpr std::string_view prefix =
    "SQL query must be a single SELECT statement (read-only direct access): ";

// One text and what must become of it; the tables differ by dialect but share this shape.
struct Row {
  const char* name;
  std::string_view sql;
  // "" when the text passes; the parser's message when it does not parse; "=" when the message
  // carries the SQL text itself
  std::string_view refusal;
};

// Runs each row through require_select_only under the given rules. The array comes as pointer and
// count, since the tables differ in length.
void check(const DialectRules& rules, const Row* rows, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    auto checked = require_select_only(row.sql, rules);
    if (row.refusal.empty()) {
      // gtest evaluates the streamed operand only when the expectation fails, so error() is not
      // called on a result that holds a value.
      EXPECT_TRUE(checked.has_value()) << checked.error().to_string();
      continue;
    }
    // Guards the error() calls below. A fatal failure returns from this function only: the
    // remaining rows of this table are skipped, but a caller's loop goes on with its next dialect.
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(std::holds_alternative<EvaluateError::NotSelectOnly>(checked.error().variant));
    // For "=" the row's own SQL is expected after the prefix, unchanged, including its line breaks
    // and comments.
    const std::string_view carried = row.refusal == "=" ? row.sql : row.refusal;
    EXPECT_EQ(checked.error().to_string(), std::string(prefix) + std::string(carried));
  }
}

TEST(RequireSelectOnly, SameInEveryDialect) {
  // A WITH clause is judged by the statement it leads to, so the same clause passes before SELECT
  // and is refused before INSERT. Text that holds no statement at all is refused too. Columns
  // count from 1: in "SELECT (1" the open parenthesis is character 8.
  const Row rows[] = {
      {"query", "SELECT 1", ""},
      {"trailing_semicolon", "SELECT 1;\n", ""},
      {"with_then_query", "WITH a AS (SELECT 1) SELECT * FROM a", ""},
      {"union", "SELECT 1 UNION ALL SELECT 2", ""},
      {"two_queries", "SELECT 1; SELECT 2", "="},
      {"empty_text", "", "="},
      {"only_a_comment", "  -- nothing\n", "="},
      {"only_semicolons", ";;", "="},
      {"delete", "DELETE FROM t", "="},
      {"with_then_insert", "WITH a AS (SELECT 1) INSERT INTO t SELECT * FROM a", "="},
      {"explain", "EXPLAIN SELECT 1", "="},
      {"query_then_drop", "SELECT 1; DROP TABLE t", "="},
      {"unterminated_string", "SELECT 'x", "unterminated string literal at line 1, column 8"},
      {"unbalanced", "SELECT (1", "unclosed '(' at line 1, column 8"},
  };
  const std::pair<const char*, const warehouse::SqlDialect*> dialects[] = {
      {"bigquery", &warehouse::bigquery::dialect()},
      {"snowflake", &warehouse::snowflake::dialect()},
      {"duckdb", &warehouse::duckdb::dialect()},
  };
  for (const auto& [name, dialect] : dialects) {
    SCOPED_TRACE(name);
    check(dialect->rules, rows, std::size(rows));
  }
}

TEST(RequireSelectOnly, BigQuery) {
  // The backslash keeps 'a\'; DROP TABLE t; --' one string literal, so that row is a single query.
  // A hash comment ends with its line, which leaves the DROP after it live. A second comment
  // opener inside a block comment is refused as ambiguous instead of being read as nested; the
  // column, 13, is that of the inner opener.
  const Row rows[] = {
      {"comments_and_backticks",
       "#standardSQL\nSELECT t.x FROM `proj.ds.t;x` AS t -- end; DROP\nWHERE s = 'a;b' /* ; */;",
       ""},
      {"escaped_quote_keeps_the_string_open", "SELECT 'a\\'; DROP TABLE t; --'", ""},
      {"triple_quoted_and_raw", "SELECT '''x';DROP''', r\"\\\";\", b'''\n;'''", ""},
      {"double_quoted_string_then_drop", "SELECT \"a\"; DROP TABLE t", "="},
      {"hash_comment_ends_at_line", "SELECT 1 # x\n; DROP TABLE t", "="},
      {"values_is_no_query", "VALUES (1)", "="},
      {"nested_comment_opener", "SELECT 1 /* /* */ ; DROP TABLE t; /* */",
       "ambiguous '/*' inside a block comment at line 1, column 13"},
      {"newline_in_string", "SELECT 'a\n'; DROP TABLE t; '",
       "unterminated string literal at line 1, column 8"},
      {"script", "DECLARE x INT64 DEFAULT 1; SELECT x", "="},
      {"begin_block", "BEGIN SELECT 1; END", "="},
  };
  check(warehouse::bigquery::dialect().rules, rows, std::size(rows));
}

TEST(RequireSelectOnly, Snowflake) {
  // Two dollar signs open a string only where they do not directly follow a name; after the name
  // in "SELECT a$$" they are refused as ambiguous, at column 9. VALUES is accepted inside FROM,
  // and a SELECT that stores INTO a variable is not a plain query.
  const Row rows[] = {
      {"dollar_string", "SELECT $$;DROP TABLE t;$$ AS s", ""},
      {"slash_comment_and_doubled_quote", "SELECT 'it''s;' // ; DROP TABLE t\n", ""},
      {"quoted_identifiers", "SELECT \"col;x\" FROM \"My \"\"Table\"\"\"", ""},
      {"backslash_escape", "SELECT 'a\\'; DROP TABLE t; --'", ""},
      {"flow_operator", "SELECT 1 ->> DROP TABLE t", "="},
      {"comment_then_delete", "SELECT * FROM t; -- ok\nDELETE FROM t", "="},
      {"dollars_after_name", "SELECT a$$; DROP TABLE t; $$",
       "ambiguous '$$' directly after a name at line 1, column 9"},
      {"select_into_variable", "SELECT count(*) INTO :n FROM t", "="},
      {"show", "SHOW TABLES", "="},
      {"values_only_in_from", "SELECT * FROM VALUES (1), (2)", ""},
  };
  check(warehouse::snowflake::dialect().rules, rows, std::size(rows));
}

TEST(RequireSelectOnly, DuckDb) {
  // The same characters 'a\'; DROP TABLE t; --' pass with the E prefix and fail without it: in a
  // plain string the backslash is ordinary, so the literal ends at the second quote and DROP
  // becomes a statement. Block comments nest here, and a query may start with FROM or VALUES. A
  // WITH clause that deletes is refused although a SELECT follows it.
  const Row rows[] = {
      {"from_first", "FROM t WHERE x = ';'", ""},
      {"tagged_string_and_nested_comment", "SELECT $tag$;$tag$ /* /* nested */ ; */", ""},
      {"values", "VALUES (1), (2);", ""},
      {"escape_string", "SELECT E'a\\'; DROP TABLE t; --'", ""},
      {"backslash_is_ordinary", "SELECT 'a\\'; DROP TABLE t; --'", "="},
      {"select_into", "SELECT * INTO t2 FROM t", "="},
      {"writing_with_query", "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", "="},
      {"copy", "COPY (SELECT 1) TO 'x.csv'", "="},
      {"attach", "ATTACH 'x.db'", "="},
      {"backtick", "SELECT `a`", "unexpected character '`' at line 1, column 8"},
  };
  check(warehouse::duckdb::dialect().rules, rows, std::size(rows));
}

}  // namespace
}  // namespace vesk::runtime::evaluate
