#include "platform/sql/classifier.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/ascii_case.h"

namespace vesk::platform::sql {
namespace {

// Words that begin a statement which changes data or objects. One of them right after '(' is a
// nested statement unless a call, a list or a qualified name goes on ("(insert('ab', 1, 1, 'x'))"
// calls a function).
constexpr std::array<std::string_view, 10> changing_words{
    "INSERT", "UPDATE", "DELETE", "MERGE", "CREATE", "DROP", "ALTER", "TRUNCATE", "COPY", "CALL"};

// The longest excerpt of a token shown in a message, in bytes.
constexpr std::size_t shown_token_bytes = 40;

bool is_word(const Token& token, std::string_view upper) {
  return token.kind == TokenKind::word && text::equals_ignoring_ascii_case(token.text, upper);
}

bool is_symbol(const Token& token, std::string_view text) {
  return token.kind == TokenKind::symbol && token.text == text;
}

bool is_opening(const Token& token) {
  return is_symbol(token, "(") || is_symbol(token, "[") || is_symbol(token, "{");
}

bool is_closing(const Token& token) {
  return is_symbol(token, ")") || is_symbol(token, "]") || is_symbol(token, "}");
}

std::string describe(const Token& token) {
  if (token.kind == TokenKind::string) return "a string literal";
  std::string_view text = token.text;
  if (text.size() <= shown_token_bytes) return "'" + std::string(text) + "'";
  std::size_t cut = shown_token_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return "'" + std::string(text.substr(0, cut)) + "...'";
}

class Classifier {
 public:
  Classifier(std::span<const Token> tokens, std::string_view sql, const DialectRules& rules)
      : tokens_(tokens), sql_(sql), rules_(rules), partner_(tokens.size(), tokens.size()) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (is_opening(tokens_[i])) {
        open.push_back(i);
      } else if (is_closing(tokens_[i]) && !open.empty()) {
        partner_[open.back()] = i;
        open.pop_back();
      }
    }
  }

  std::expected<StatementKind, SqlError> run() {
    auto query = is_query(0, tokens_.size());
    if (!query) return std::unexpected(std::move(query.error()));
    if (!*query || changes_data()) return StatementKind::other;
    return StatementKind::query;
  }

 private:
  // Whether the tokens [begin, end) hold a query: its leading parentheses, then its WITH list,
  // then its body; what follows a body (set operations, ORDER BY, ...) is not examined here.
  std::expected<bool, SqlError> is_query(std::size_t begin, std::size_t end) const {
    std::size_t i = begin;
    while (true) {
      if (i >= end) return fail("a query", end);
      const Token& token = tokens_[i];
      if (is_symbol(token, "(")) {
        end = partner_[i];
        ++i;
      } else if (is_word(token, "WITH")) {
        auto body = after_with_list(i + 1, end);
        if (!body) return std::unexpected(std::move(body.error()));
        if (!*body) return false;
        i = **body;
      } else {
        return starts_query(token);
      }
    }
  }

  // Reads a WITH list from `i` (after WITH) and returns where the body after it begins, or
  // nothing when the body of one of its queries is not a query.
  std::expected<std::optional<std::size_t>, SqlError> after_with_list(std::size_t i,
                                                                      std::size_t end) const {
    if (i < end && is_word(tokens_[i], "RECURSIVE")) ++i;
    while (true) {
      if (i >= end ||
          (tokens_[i].kind != TokenKind::word && tokens_[i].kind != TokenKind::quoted_identifier)) {
        return fail("a name for the WITH query", i < end ? i : end);
      }
      ++i;
      if (i < end && is_symbol(tokens_[i], "(")) i = partner_[i] + 1;  // column names
      if (i >= end || !is_word(tokens_[i], "AS")) return fail("AS", i < end ? i : end);
      ++i;
      if (rules_.materialized_ctes) {
        if (i + 1 < end && is_word(tokens_[i], "NOT") && is_word(tokens_[i + 1], "MATERIALIZED")) {
          i += 2;
        } else if (i < end && is_word(tokens_[i], "MATERIALIZED")) {
          ++i;
        }
      }
      if (i >= end || !is_symbol(tokens_[i], "(")) return fail("'('", i < end ? i : end);
      auto body = is_query(i + 1, partner_[i]);
      if (!body) return std::unexpected(std::move(body.error()));
      if (!*body) return std::nullopt;
      i = partner_[i] + 1;
      if (i < end && is_symbol(tokens_[i], ",")) {
        ++i;
        continue;
      }
      return i;
    }
  }

  bool starts_query(const Token& token) const {
    return is_word(token, "SELECT") || (rules_.values_query && is_word(token, "VALUES")) ||
           (rules_.table_query && is_word(token, "TABLE")) ||
           (rules_.from_first_query && is_word(token, "FROM"));
  }

  // INTO anywhere (SELECT ... INTO creates a table or sets variables), or a data-changing
  // statement in parentheses (a WITH query or subquery that writes).
  bool changes_data() const {
    const std::size_t n = tokens_.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (is_word(tokens_[k], "INTO")) return true;
      if (!is_symbol(tokens_[k], "(") || k + 1 >= n) continue;
      bool changing = false;
      for (const std::string_view word : changing_words) changing |= is_word(tokens_[k + 1], word);
      if (!changing) continue;
      if (k + 2 >= n) return true;
      const Token& after = tokens_[k + 2];
      const bool goes_on = is_symbol(after, "(") || is_symbol(after, ")") ||
                           is_symbol(after, ",") || is_symbol(after, ".");
      if (!goes_on) return true;
    }
    return false;
  }

  // An `Expected` error at token `index`; an index past the statement's tokens means its end.
  std::unexpected<SqlError> fail(std::string expected, std::size_t index) const {
    std::string found = "the end of the statement";
    std::size_t offset = tokens_.empty() ? 0 : tokens_.back().offset + tokens_.back().text.size();
    if (index < tokens_.size()) {
      found = describe(tokens_[index]);
      offset = tokens_[index].offset;
    }
    return std::unexpected(SqlError{
        SqlError::Expected{std::move(expected), std::move(found), position_of(sql_, offset)}});
  }

  std::span<const Token> tokens_;
  std::string_view sql_;
  const DialectRules& rules_;
  std::vector<std::size_t> partner_;  // the index of each opening bracket's closing one
};

}  // namespace

std::expected<StatementKind, SqlError> classify_statement(std::span<const Token> tokens,
                                                          std::string_view sql,
                                                          const DialectRules& rules) {
  return Classifier(tokens, sql, rules).run();
}

}  // namespace vesk::platform::sql
