/*
 * Turns the tokens of tokenize() into classified statements in one loop. The stack of open
 * brackets is the only nesting state, and a separator ends a statement only while that stack is
 * empty. The first error of the lexer, the brackets or the classifier ends the parse, and the
 * statements found until then are dropped.
 */
#include "platform/sql/parser.h"

#include <span>
#include <utility>

#include "platform/sql/lexer.h"
#include "platform/sql/token.h"

namespace vesk::platform::sql {
namespace {

// Only '(', '[' and '{' are pushed on the stack of open brackets, so the default case stands for
// '{'.
char closing_of(char opening) {
  switch (opening) {
    case '(':
      return ')';
    case '[':
      return ']';
    default:
      return '}';
  }
}

bool is_bracket(const Token& token, std::string_view brackets) {
  return token.kind == TokenKind::symbol && token.text.size() == 1 &&
         brackets.find(token.text[0]) != std::string_view::npos;
}

}  // namespace

std::expected<std::vector<Statement>, SqlError> parse_statements(std::string_view sql,
                                                                 const DialectRules& rules) {
  auto lexed = tokenize(sql, rules);
  if (!lexed) return std::unexpected(std::move(lexed.error()));
  const std::vector<Token>& tokens = *lexed;

  const auto at = [&](std::size_t index) { return position_of(sql, tokens[index].offset); };
  const auto is_separator = [&](const Token& token) {
    return token.kind == TokenKind::symbol &&
           (token.text == ";" || (!rules.chain.empty() && token.text == rules.chain));
  };

  std::vector<Statement> statements;
  std::vector<std::size_t> open;  // indices of the brackets open so far
  std::size_t begin = 0;
  // The index runs one past the last token, so that the end of the text closes the last statement
  // as a separator would; that extra index must never read `tokens`.
  for (std::size_t i = 0; i <= tokens.size(); ++i) {
    if (i < tokens.size()) {
      const Token& token = tokens[i];
      if (is_bracket(token, "([{")) {
        if (open.size() == max_bracket_depth) {
          return std::unexpected(SqlError{SqlError::TooDeep{max_bracket_depth, at(i)}});
        }
        open.push_back(i);
        continue;
      }
      if (is_bracket(token, ")]}")) {
        // The empty test comes first because back() needs an element. For "(]" the expected ')'
        // differs from ']', so the error names ']' and its place.
        if (open.empty() || closing_of(tokens[open.back()].text[0]) != token.text[0]) {
          return std::unexpected(SqlError{SqlError::UnmatchedBracket{token.text[0], at(i)}});
        }
        open.pop_back();
        continue;
      }
      if (!is_separator(token)) continue;
    }
    // A separator, or the end of the text: the statement [begin, i) is complete.
    if (!open.empty()) {
      const std::size_t unclosed = open.back();
      return std::unexpected(
          SqlError{SqlError::UnclosedBracket{tokens[unclosed].text[0], at(unclosed)}});
    }
    // "SELECT 1;" gives the range [0, 2) at the ';' and then an empty one at the end, which is
    // dropped.
    if (i > begin) {
      const std::span<const Token> part(tokens.data() + begin, i - begin);
      auto kind = classify_statement(part, sql, rules);
      if (!kind) return std::unexpected(std::move(kind.error()));
      const std::size_t from = part.front().offset;
      const std::size_t to = part.back().offset + part.back().text.size();
      statements.push_back(Statement{*kind, sql.substr(from, to - from)});
    }
    begin = i + 1;
  }
  return statements;
}

}  // namespace vesk::platform::sql
