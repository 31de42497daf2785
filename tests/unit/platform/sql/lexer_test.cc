/*
 * Turns SQL text into tokens under the rules of three warehouses and compares a compact rendering
 * of them with the expected one. Each test is a table of rows that name a dialect, a text and the
 * result; a shared loop renders the text and reports a mismatch under the row's name. Errors are
 * rendered into the same string form, so accepted and rejected texts use the same table. Many rows
 * give similar text to different dialects, because the same characters can end a string in one and
 * continue it in another.
 */
#include "platform/sql/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/warehouse/bigquery/sql_dialect.h"
#include "runtime/warehouse/duckdb/sql_dialect.h"
#include "runtime/warehouse/snowflake/sql_dialect.h"

namespace vesk::platform::sql {
namespace {

// "w:SELECT n:1 s:'a'": one letter per kind, then the token's text.
std::string render(std::string_view sql, const DialectRules& dialect) {
  // Tokenizing is all or nothing here: an error replaces the whole rendering, including tokens
  // that came before the bad place.
  auto tokens = tokenize(sql, dialect);
  if (!tokens) return "error: " + tokens.error().to_string();
  std::string out;
  for (const Token& token : *tokens) {
    // The kind's numeric value is the index, so the letters must stay in the order of the
    // TokenKind enumerators: words, quoted identifiers, strings, numbers, parameters, operators. A
    // kind added to the enum needs its letter at the same position.
    static constexpr std::string_view letters = "wqsnpo";
    if (!out.empty()) out += ' ';
    out += letters[static_cast<std::size_t>(token.kind)];
    out += ':';
    out += token.text;
    // Checks on the side that the offset leads back to the token's own text in the input. It
    // covers each token of each row that tokenizes, with no expectation written in the tables.
    EXPECT_EQ(sql.substr(token.offset, token.text.size()), token.text);
  }
  return out;
}

// The text is a string_view with its own length, so a row can hold a NUL byte; a C string would
// end there.
struct Row {
  const char* name;
  const DialectRules* dialect;
  std::string_view sql;
  const char* tokens;  // render() of the text, or "error: " and the full message
};

// A failed row does not stop the loop, so one run shows all the rows that differ.
void check(const Row* rows, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(render(rows[i].sql, *rows[i].dialect), rows[i].tokens);
  }
}

// The rules of each warehouse, as its folder gives them.
const DialectRules* const bq = &runtime::warehouse::bigquery::dialect().rules;
const DialectRules* const sf = &runtime::warehouse::snowflake::dialect().rules;
const DialectRules* const dd = &runtime::warehouse::duckdb::dialect().rules;

// BigQuery has single and triple quotes, prefixes and backslash escapes, but no doubled-quote
// escape, so 'a''b' is two strings side by side.
TEST(Tokenize, BigQueryCommentsQuotesAndStrings) {
  // In four_quotes_open_a_triple the first three quotes open the string and the fourth is already
  // content, so the string runs past the semicolon to the next three. A backslash in a raw string
  // is literal but still stops the quote after it from closing. The letters rr are no prefix, so
  // they become a word followed by a plain string.
  const Row rows[] = {
      {"hash_comment", bq, "SELECT 1 # ; DROP\n, 2", "w:SELECT n:1 o:, n:2"},
      {"dash_and_block_comments", bq, "SELECT /* ; */ 1 -- ;'\n", "w:SELECT n:1"},
      {"crlf_ends_comment", bq, "SELECT 1 -- c\r\n, 2", "w:SELECT n:1 o:, n:2"},
      {"backtick_identifier_with_escape", bq, "SELECT `a\\`;b`.c", "w:SELECT q:`a\\`;b` o:. w:c"},
      {"double_quoted_string", bq, "SELECT \"a;'b\"", "w:SELECT s:\"a;'b\""},
      {"backslash_escapes_quote", bq, "SELECT 'a\\';b'", "w:SELECT s:'a\\';b'"},
      {"doubled_quote_is_two_literals", bq, "SELECT 'a''b'", "w:SELECT s:'a' s:'b'"},
      {"triple_quoted", bq, "SELECT '''it's; \"x\"''', \"\"\"a\"b\"\"\"",
       "w:SELECT s:'''it's; \"x\"''' o:, s:\"\"\"a\"b\"\"\""},
      {"four_quotes_open_a_triple", bq, "SELECT '''' ; ''' x", "w:SELECT s:'''' ; ''' w:x"},
      {"triple_quoted_spans_lines", bq, "SELECT '''a\n;b'''", "w:SELECT s:'''a\n;b'''"},
      {"prefixes", bq, "SELECT r'\\d;', b\"x\", rb'''y''', BR\"z\", rr'w'",
       "w:SELECT s:r'\\d;' o:, s:b\"x\" o:, s:rb'''y''' o:, s:BR\"z\" o:, w:rr s:'w'"},
      {"raw_string_keeps_escaped_quote", bq, "SELECT r'\\';x'", "w:SELECT s:r'\\';x'"},
      {"parameters", bq, "SELECT @p, @@dataset_id, ?, @",
       "w:SELECT p:@p o:, p:@@dataset_id o:, p:? o:, o:@"},
      {"dollar_is_a_symbol", bq, "SELECT $$a$$", "w:SELECT o:$ o:$ w:a o:$ o:$"},
      {"pipe_operator", bq, "FROM t |> WHERE x", "w:FROM w:t o:|> w:WHERE w:x"},
  };
  check(rows, std::size(rows));
}

// Snowflake accepts both a doubled quote and a backslash inside strings, but in quoted identifiers
// only the doubled quote counts.
TEST(Tokenize, SnowflakeCommentsQuotesAndStrings) {
  // In the quoted identifier the final backslash does not protect the quote after it, so that
  // quote closes the name. Four dollar signs are an empty dollar string. In v:a::int the longer
  // operator wins where it fits, giving one colon and then a double colon.
  const Row rows[] = {
      {"double_slash_comment", sf, "SELECT 1 // ; DROP\n, 2", "w:SELECT n:1 o:, n:2"},
      {"hash_is_a_symbol", sf, "SELECT 1 # 2", "w:SELECT n:1 o:# n:2"},
      {"block_comment", sf, "SELECT /* ' ; */ 1", "w:SELECT n:1"},
      {"doubled_and_backslash_escapes", sf, "SELECT 'it''s', 'a\\';b'",
       "w:SELECT s:'it''s' o:, s:'a\\';b'"},
      {"string_spans_lines", sf, "SELECT 'a\n;b'", "w:SELECT s:'a\n;b'"},
      {"quoted_identifier_with_doubled_quote", sf, "SELECT \"a\"\";b\\\"",
       "w:SELECT q:\"a\"\";b\\\""},
      {"dollar_string", sf, "SELECT $$ ; ' -- $$, $$$$", "w:SELECT s:$$ ; ' -- $$ o:, s:$$$$"},
      {"dollar_names", sf, "SELECT $1, $var, a$b FROM @stage",
       "w:SELECT p:$1 o:, p:$var o:, w:a$b w:FROM o:@ w:stage"},
      {"flow_operator", sf, "SELECT 1 ->> SELECT 2", "w:SELECT n:1 o:->> w:SELECT n:2"},
      {"path_and_cast", sf, "SELECT v:a::int", "w:SELECT w:v o:: w:a o::: w:int"},
  };
  check(rows, std::size(rows));
}

// Here a backslash counts only in strings with an E prefix, block comments nest, and dollar
// strings may carry a tag.
TEST(Tokenize, DuckDbCommentsQuotesAndStrings) {
  const Row rows[] = {
      {"nested_block_comment", dd, "SELECT /* a /* b */ ; */ 1", "w:SELECT n:1"},
      {"nested_opener_shares_no_star", dd, "SELECT /*/* */ ; */ 1", "w:SELECT n:1"},
      {"backslash_is_ordinary", dd, "SELECT 'a\\', 'b'", "w:SELECT s:'a\\' o:, s:'b'"},
      {"doubled_quote", dd, "SELECT 'it''s'", "w:SELECT s:'it''s'"},
      {"escape_strings", dd, "SELECT E'a\\';b', e'c'", "w:SELECT s:E'a\\';b' o:, s:e'c'"},
      {"e_prefix_only_at_name_start", dd, "SELECT xe'a\\', 1", "w:SELECT w:xe s:'a\\' o:, n:1"},
      {"e_prefix_after_number", dd, "SELECT 1e'\\''", "w:SELECT n:1 s:e'\\''"},
      {"quoted_identifier", dd, "SELECT \"a\"\";b\"", "w:SELECT q:\"a\"\";b\""},
      {"tagged_dollar_strings", dd, "SELECT $tag$ a $$ ; $tag$, $$x$$, $a$$b$$a$",
       "w:SELECT s:$tag$ a $$ ; $tag$ o:, s:$$x$$ o:, s:$a$$b$$a$"},
      {"dollar_in_names_and_parameters", dd, "SELECT $1, $name, a$$b, $1$$x$$",
       "w:SELECT p:$1 o:, p:$name o:, w:a$$b o:, p:$1 s:$$x$$"},
      {"double_slash_is_division", dd, "SELECT 7 // 2", "w:SELECT n:7 o:/ o:/ n:2"},
      {"json_arrow", dd, "SELECT j->>'a'", "w:SELECT w:j o:->> s:'a'"},
  };
  check(rows, std::size(rows));
}

// A number takes an exponent only if digits follow, so 1e splits into the number 1 and the word e.
// A comment opener also cuts a run of operator characters: +-- is a plus and then a comment.
TEST(Tokenize, NumbersAndNames) {
  const Row rows[] = {
      {"numbers", dd, "1.5e-3 .5 0x1F 1e 2.", "n:1.5e-3 n:.5 n:0x1F n:1 w:e n:2."},
      {"number_then_name", bq, "1INTO", "n:1 w:INTO"},
      {"non_ascii_name", dd, "SELECT café", "w:SELECT w:café"},
      {"operators", dd, "a<=b<>c!=d||e::f=>g",
       "w:a o:<= w:b o:<> w:c o:!= w:d o:|| w:e o::: w:f o:=> w:g"},
      {"comment_inside_operator_run", dd, "1+--x\n2", "n:1 o:+ n:2"},
      {"empty", sf, "", ""},
  };
  check(rows, std::size(rows));
}

// Errors point at where the unfinished piece opens, not at the end of the text where the lexer
// gives up. Text that could be read in two ways is refused instead of being read in one of them.
TEST(Tokenize, ReportsUnterminatedAndAmbiguousText) {
  // Lines and columns count from one, and columns count characters: in the row with \xff the quote
  // is column 8, the two-byte é is column 9, and the bad byte is column 10. After "-- a" a lone
  // carriage return either ends the comment or does not, which decides whether DROP is code, so it
  // is an error. The NUL row passes its length, 9, because the view would otherwise stop at the
  // NUL.
  const Row rows[] = {
      {"string", bq, "SELECT 'abc", "error: unterminated string literal at line 1, column 8"},
      {"bigquery_string_across_lines", bq, "SELECT 'a\nb'",
       "error: unterminated string literal at line 1, column 8"},
      {"bigquery_triple", bq, "SELECT '''a''",
       "error: unterminated string literal at line 1, column 8"},
      {"bigquery_backtick", bq, "SELECT `a\\`",
       "error: unterminated quoted identifier at line 1, column 8"},
      {"snowflake_escaped_close", sf, "SELECT 'a\\'",
       "error: unterminated string literal at line 1, column 8"},
      {"duckdb_escape_string", dd, "SELECT E'a\\'",
       "error: unterminated string literal at line 1, column 8"},
      {"duckdb_identifier", dd, "SELECT \"a",
       "error: unterminated quoted identifier at line 1, column 8"},
      {"comment_on_second_line", sf, "SELECT 1\n  /* x",
       "error: unterminated block comment at line 2, column 3"},
      {"duckdb_nested_comment", dd, "SELECT /* /* */ 1",
       "error: unterminated block comment at line 1, column 8"},
      {"bigquery_nested_opener", bq, "SELECT /* /* */ 1",
       "error: ambiguous '/*' inside a block comment at line 1, column 11"},
      {"snowflake_overlapping_opener", sf, "SELECT /* x/*/ 1",
       "error: ambiguous '/*' inside a block comment at line 1, column 12"},
      {"slash_star_slash", sf, "SELECT /*/ 1 */", "error: ambiguous '/*/' at line 1, column 8"},
      {"lone_carriage_return", dd, "SELECT 1 -- a\r; DROP TABLE t",
       "error: ambiguous carriage return inside a line comment at line 1, column 14"},
      {"dollars_after_name", sf, "SELECT a$$b$$",
       "error: ambiguous '$$' directly after a name at line 1, column 9"},
      {"dollars_after_parameter", sf, "SELECT $1$$b$$",
       "error: ambiguous '$$' directly after a name at line 1, column 10"},
      {"snowflake_dollar_string", sf, "SELECT $$abc",
       "error: unterminated dollar-quoted string at line 1, column 8"},
      {"duckdb_tag_mismatch", dd, "SELECT $a$ x $b$",
       "error: unterminated dollar-quoted string at line 1, column 8"},
      {"backtick_in_duckdb", dd, "SELECT `a`",
       "error: unexpected character '`' at line 1, column 8"},
      {"backtick_in_snowflake", sf, "SELECT 1 `",
       "error: unexpected character '`' at line 1, column 10"},
      {"nul", bq, std::string_view("SELECT 1\0", 9),
       "error: unexpected character NUL at line 1, column 9"},
      {"invalid_utf8_counts_characters", dd, "SELECT 'é\xff'",
       "error: invalid UTF-8 at line 1, column 10"},
      {"overlong_quote", bq, "SELECT \xC0\xA7", "error: invalid UTF-8 at line 1, column 8"},
      {"surrogate", sf, "SELECT \xED\xA0\x80", "error: invalid UTF-8 at line 1, column 8"},
      {"truncated_sequence", sf, "SELECT \xE2\x82", "error: invalid UTF-8 at line 1, column 8"},
  };
  check(rows, std::size(rows));
}

}  // namespace
}  // namespace vesk::platform::sql
