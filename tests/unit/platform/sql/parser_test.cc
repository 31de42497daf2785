/*
 * Splits SQL text into statements under three dialects and checks both the cuts and the label each
 * statement gets, query or other. Every table row is rendered to one string, either the labelled
 * statements in order or the full error, and compared as a whole. The tables go from finding
 * separators, through the two labels, to text whose structure is broken. The last group also fixes
 * the wording and the position of the messages.
 */
#include "platform/sql/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/warehouse/bigquery/sql_dialect.h"
#include "runtime/warehouse/duckdb/sql_dialect.h"
#include "runtime/warehouse/snowflake/sql_dialect.h"

namespace vesk::platform::sql {
namespace {

// "query[SELECT 1] other[DROP TABLE t]", or "error: " and the full message.
std::string render(std::string_view sql, const DialectRules& dialect) {
  // An error stands for the whole text, so statements before the bad place do not appear.
  auto statements = parse_statements(sql, dialect);
  if (!statements) return "error: " + statements.error().to_string();
  std::string out;
  for (const Statement& statement : *statements) {
    if (!out.empty()) out += ' ';
    // The label is decided by one comparison, so any kind other than query renders as other.
    out += statement.kind == StatementKind::query ? "query[" : "other[";
    out += statement.text;
    out += ']';
  }
  return out;
}

// The view does not own its text, so a row built from a std::string needs that string to outlive
// the table.
struct Row {
  const char* name;
  const DialectRules* dialect;
  std::string_view sql;
  const char* statements;
};

// Each row gets its name as a trace, since all rows share the single expectation below and its
// location alone would not tell them apart.
void check(const Row* rows, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(render(rows[i].sql, *rows[i].dialect), rows[i].statements);
  }
}

// The rules of each warehouse, as its folder gives them.
const DialectRules* const bq = &runtime::warehouse::bigquery::dialect().rules;
const DialectRules* const sf = &runtime::warehouse::snowflake::dialect().rules;
const DialectRules* const dd = &runtime::warehouse::duckdb::dialect().rules;

// A separator counts only where the dialect sees it as code. Statements come back without the
// separator and without surrounding blanks and comments, and empty ones are dropped.
TEST(ParseStatements, SplitsAtSeparatorsOutsideQuotesAndComments) {
  // The text SELECT 'a\'; DROP TABLE t; --' appears for two dialects. In Snowflake the backslash
  // escapes the quote, so the string runs to the last quote and there is one query. In DuckDB the
  // string ends right after the backslash, so DROP is a second statement and the rest is a
  // comment. Likewise ->> separates statements in Snowflake but is an ordinary operator in DuckDB.
  const Row rows[] = {
      {"trailing_semicolon", bq, "SELECT 1;", "query[SELECT 1]"},
      {"empty_statements_dropped", sf, " ; ;SELECT 1;; -- done\n;", "query[SELECT 1]"},
      {"only_comments", dd, "-- a\n/* b */ ;", ""},
      {"empty_text", bq, "", ""},
      {"two_statements", dd, "SELECT 1; DROP TABLE t", "query[SELECT 1] other[DROP TABLE t]"},
      {"semicolon_in_bigquery_strings", bq, "SELECT ';', \";\", ''';''', r';'",
       "query[SELECT ';', \";\", ''';''', r';']"},
      {"semicolon_in_backticks", bq, "SELECT `a;b` FROM t", "query[SELECT `a;b` FROM t]"},
      {"semicolon_after_escaped_quote", sf, "SELECT 'a\\'; DROP TABLE t; --'",
       "query[SELECT 'a\\'; DROP TABLE t; --']"},
      {"backslash_does_not_escape_in_duckdb", dd, "SELECT 'a\\'; DROP TABLE t; --'",
       "query[SELECT 'a\\'] other[DROP TABLE t]"},
      {"escape_string_in_duckdb", dd, "SELECT E'a\\'; DROP TABLE t; --'",
       "query[SELECT E'a\\'; DROP TABLE t; --']"},
      {"semicolon_in_dollar_strings", sf, "SELECT $$;$$", "query[SELECT $$;$$]"},
      {"semicolon_in_tagged_string", dd, "SELECT $x$ $$; $x$", "query[SELECT $x$ $$; $x$]"},
      {"semicolon_in_comments", bq, "SELECT 1 # ;\n-- ;\n/* ; */", "query[SELECT 1]"},
      {"semicolon_after_snowflake_comment", sf, "SELECT 1 // x\n; DROP TABLE t",
       "query[SELECT 1] other[DROP TABLE t]"},
      {"hash_is_no_comment_in_snowflake", sf, "SELECT 1 #; DROP TABLE t",
       "query[SELECT 1 #] other[DROP TABLE t]"},
      {"flow_operator_chains_statements", sf, "SELECT 1 ->> DROP TABLE t",
       "query[SELECT 1] other[DROP TABLE t]"},
      {"arrow_is_an_operator_in_duckdb", dd, "SELECT j->>'a' FROM t",
       "query[SELECT j->>'a' FROM t]"},
      {"statements_on_lines", dd, "SELECT 1\n;\nSELECT 2\n", "query[SELECT 1] query[SELECT 2]"},
  };
  check(rows, std::size(rows));
}

// A statement counts as a query by how its body begins, looking through parentheses and WITH.
// Which words may begin one depends on the dialect: VALUES, TABLE and FROM do in DuckDB but not in
// Snowflake.
TEST(ParseStatements, ClassifiesQueries) {
  // Three rows here expect other, to mark the edge of the rule. In bigquery_has_no_values the
  // outer SELECT is fine, but the named body is not a query, and that decides the whole statement.
  // A quoted "SELECT" is a name and not a keyword. Words such as insert or update inside an
  // expression do not turn a query into a write.
  const Row rows[] = {
      {"select", bq, "select 1", "query[select 1]"},
      {"with", bq, "WITH a AS (SELECT 1), `b c` AS (SELECT 2) SELECT * FROM a",
       "query[WITH a AS (SELECT 1), `b c` AS (SELECT 2) SELECT * FROM a]"},
      {"with_recursive_and_columns", sf,
       "WITH RECURSIVE r (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r",
       "query[WITH RECURSIVE r (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r]"},
      {"with_then_parenthesised_body", bq, "WITH a AS (SELECT 1) (SELECT * FROM a)",
       "query[WITH a AS (SELECT 1) (SELECT * FROM a)]"},
      {"nested_with", sf, "WITH a AS (WITH b AS (SELECT 1) SELECT * FROM b) SELECT * FROM a",
       "query[WITH a AS (WITH b AS (SELECT 1) SELECT * FROM b) SELECT * FROM a]"},
      {"parenthesised_with", bq, "(WITH a AS (SELECT 1) SELECT * FROM a) UNION ALL SELECT 2",
       "query[(WITH a AS (SELECT 1) SELECT * FROM a) UNION ALL SELECT 2]"},
      {"set_operations_in_parentheses", dd, "((SELECT 1) UNION (SELECT 2)) EXCEPT SELECT 3",
       "query[((SELECT 1) UNION (SELECT 2)) EXCEPT SELECT 3]"},
      {"materialized", dd,
       "WITH a AS MATERIALIZED (SELECT 1), b AS NOT MATERIALIZED (FROM a) FROM b",
       "query[WITH a AS MATERIALIZED (SELECT 1), b AS NOT MATERIALIZED (FROM a) FROM b]"},
      {"duckdb_values_table_from", dd, "VALUES (1); TABLE t; FROM t SELECT a",
       "query[VALUES (1)] query[TABLE t] query[FROM t SELECT a]"},
      {"values_table_from_elsewhere", sf, "VALUES (1); TABLE t; FROM t",
       "other[VALUES (1)] other[TABLE t] other[FROM t]"},
      {"bigquery_has_no_values", bq, "WITH a AS (VALUES (1)) SELECT 1",
       "other[WITH a AS (VALUES (1)) SELECT 1]"},
      {"keyword_in_quoted_identifier", dd, "\"SELECT\" 1", "other[\"SELECT\" 1]"},
      {"function_named_like_a_statement", sf, "SELECT (insert('abc', 1, 1, 'x')), (update)",
       "query[SELECT (insert('abc', 1, 1, 'x')), (update)]"},
      {"dml_words_as_names", dd, "SELECT t.update, \"delete\" FROM t",
       "query[SELECT t.update, \"delete\" FROM t]"},
  };
  check(rows, std::size(rows));
}

// One part that is not a query is enough: the main body after WITH, a named body, a subquery in
// parentheses, or an INTO in a SELECT. Unknown words also land here, so the label query is given
// only to what is recognised.
TEST(ParseStatements, ClassifiesEverythingElseAsOther) {
  // In main_body_not_a_query the comma before b is missing, so b is read as the start of the main
  // body, which makes the statement other and not an error. The last row differs from the rest:
  // after AS the parser insists on a parenthesis, so the procedure form fails instead of being
  // labelled.
  const Row rows[] = {
      {"with_insert", bq, "WITH a AS (SELECT 1) INSERT INTO t SELECT * FROM a",
       "other[WITH a AS (SELECT 1) INSERT INTO t SELECT * FROM a]"},
      {"with_update", sf, "WITH a AS (SELECT 1) UPDATE t SET x = 1",
       "other[WITH a AS (SELECT 1) UPDATE t SET x = 1]"},
      {"with_delete_in_parentheses", dd, "WITH a AS (SELECT 1) (DELETE FROM t)",
       "other[WITH a AS (SELECT 1) (DELETE FROM t)]"},
      {"with_merge", bq, "WITH a AS (SELECT 1) MERGE t USING a ON true WHEN MATCHED THEN DELETE",
       "other[WITH a AS (SELECT 1) MERGE t USING a ON true WHEN MATCHED THEN DELETE]"},
      {"writing_with_query", dd, "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
       "other[WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d]"},
      {"writing_subquery", dd, "SELECT * FROM (INSERT INTO t VALUES (1) RETURNING *)",
       "other[SELECT * FROM (INSERT INTO t VALUES (1) RETURNING *)]"},
      {"select_into", dd, "SELECT * INTO t2 FROM t", "other[SELECT * INTO t2 FROM t]"},
      {"select_into_variable", sf, "SELECT count(*) INTO :n FROM t",
       "other[SELECT count(*) INTO :n FROM t]"},
      {"explain", dd, "EXPLAIN SELECT 1", "other[EXPLAIN SELECT 1]"},
      {"call", sf, "CALL p()", "other[CALL p()]"},
      {"set", bq, "SET x = (SELECT 1)", "other[SET x = (SELECT 1)]"},
      {"ddl", dd, "CREATE TABLE t AS SELECT 1", "other[CREATE TABLE t AS SELECT 1]"},
      {"dml", bq, "DELETE t WHERE true", "other[DELETE t WHERE true]"},
      {"unknown_word", sf, "SELEC 1", "other[SELEC 1]"},
      {"parenthesised_non_query", dd, "(DELETE FROM t)", "other[(DELETE FROM t)]"},
      {"main_body_not_a_query", bq, "WITH a AS (SELECT 1) b AS (SELECT 2) SELECT 3",
       "other[WITH a AS (SELECT 1) b AS (SELECT 2) SELECT 3]"},
      {"snowflake_procedure", sf, "WITH p AS PROCEDURE () RETURNS INT CALL p()",
       "error: expected '(' but found 'PROCEDURE' at line 1, column 11"},
  };
  check(rows, std::size(rows));
}

// Brackets and the WITH clause are the structure that must be right; anything wrong there rejects
// the text. A closer without a partner is reported at itself, and an opener without one at the
// opener.
TEST(ParseStatements, ReportsStructuralErrors) {
  // One bracket more than the limit, so the error falls on the last opener, at column 1001, before
  // the missing closers could be reported. It is a named variable because the row only keeps a
  // view of it.
  const std::string too_deep = std::string(max_bracket_depth + 1, '(') + "SELECT 1";
  // A separator inside parentheses still ends the statement, so SELECT (1; reports the bracket at
  // column 8 as unclosed. A missing query is reported where it was expected, which for the WITH
  // without a body is the semicolon at column 21. The long token has 41 characters; the message
  // keeps the first 40 and drops the two-byte é whole. In the last row the first statement is
  // complete, yet only the error comes back.
  const Row rows[] = {
      {"unmatched", bq, "SELECT 1)", "error: unmatched ')' at line 1, column 9"},
      {"unclosed", sf, "SELECT (1", "error: unclosed '(' at line 1, column 8"},
      {"mismatched_kinds", dd, "SELECT [1)", "error: unmatched ')' at line 1, column 10"},
      {"semicolon_inside_parentheses", bq, "SELECT (1;\n DROP TABLE t)",
       "error: unclosed '(' at line 1, column 8"},
      {"flow_operator_inside_parentheses", sf, "SELECT (1 ->> DROP TABLE t)",
       "error: unclosed '(' at line 1, column 8"},
      {"too_deep", dd, too_deep,
       "error: brackets nested deeper than 1000 levels at line 1, column 1001"},
      {"with_without_name", bq, "WITH (SELECT 1) SELECT 2",
       "error: expected a name for the WITH query but found '(' at line 1, column 6"},
      {"with_without_as", dd, "WITH a (x) SELECT 1",
       "error: expected AS but found 'SELECT' at line 1, column 12"},
      {"with_without_parentheses", bq, "WITH a AS SELECT 1",
       "error: expected '(' but found 'SELECT' at line 1, column 11"},
      {"with_without_body", sf, "WITH a AS (SELECT 1);",
       "error: expected a query but found the end of the statement at line 1, column 21"},
      {"with_body_in_parentheses_missing", bq, "(WITH a AS (SELECT 1))",
       "error: expected a query but found ')' at line 1, column 22"},
      {"empty_parentheses", dd, "()", "error: expected a query but found ')' at line 1, column 2"},
      {"with_string_as_name", bq, "WITH 'a' AS (SELECT 1) SELECT 1",
       "error: expected a name for the WITH query but found a string literal at line 1, column 6"},
      {"long_token_cut", sf, "WITH a AS x123456789012345678901234567890123456789é",
       "error: expected '(' but found 'x123456789012345678901234567890123456789...' at line 1, "
       "column 11"},
      {"lexer_error_first", dd, "SELECT 1; SELECT 'x",
       "error: unterminated string literal at line 1, column 18"},
  };
  check(rows, std::size(rows));
}

}  // namespace
}  // namespace vesk::platform::sql
