#include "platform/sql/lexer.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/text/unicode.h"

namespace vesk::platform::sql {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Letters, '_' and every byte of a non-ASCII character start an unquoted name.
bool is_name_start(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' ||
         byte >= 0x80;
}

bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_string_prefix(char c) { return c == 'r' || c == 'R' || c == 'b' || c == 'B'; }

// Operators of more than one character, longest first. None of them holds a comment opener.
constexpr std::array<std::string_view, 11> multi_char_symbols{
    "->>", "::", "||", "|>", "<=", ">=", "<>", "!=", "==", "=>", "->"};

// The offset of the first byte of `text` that is a NUL or not part of well-formed UTF-8
// (overlong forms, surrogates and code points past U+10FFFF included), or npos.
std::size_t first_bad_byte(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0) return i;
    if (byte < 0x80) {
      ++i;
      continue;
    }
    const platform::text::DecodedChar decoded = platform::text::decode_utf8(text, i);
    if (decoded.invalid) return i;
    i += decoded.length;
  }
  return std::string_view::npos;
}

class Lexer {
 public:
  Lexer(std::string_view sql, const DialectRules& rules) : sql_(sql), rules_(rules) {}

  std::expected<std::vector<Token>, SqlError> run() {
    if (const std::size_t bad = first_bad_byte(sql_); bad != std::string_view::npos) {
      if (sql_[bad] == '\0') return fail(SqlError::UnexpectedCharacter{"NUL", {}}, bad);
      return fail(SqlError::InvalidUtf8{}, bad);
    }
    while (pos_ < sql_.size()) {
      if (auto stepped = step(); !stepped) return std::unexpected(std::move(stepped.error()));
    }
    return std::move(tokens_);
  }

 private:
  using Step = std::expected<void, SqlError>;

  // Fills in the position of `variant` from `offset` and returns it as the error.
  template <typename Variant>
  std::unexpected<SqlError> fail(Variant variant, std::size_t offset) const {
    variant.at = position_of(sql_, offset);
    return std::unexpected(SqlError{std::move(variant)});
  }

  char at(std::size_t i) const { return i < sql_.size() ? sql_[i] : '\0'; }
  bool starts_with(std::size_t i, std::string_view what) const {
    return i < sql_.size() && sql_.substr(i).starts_with(what);
  }

  void emit(TokenKind kind, std::size_t begin, std::size_t end) {
    tokens_.push_back(Token{kind, sql_.substr(begin, end - begin), begin});
    pos_ = end;
  }

  Step step() {
    const char c = sql_[pos_];
    if (is_space(c)) {
      ++pos_;
      return {};
    }
    if (starts_with(pos_, "--")) return line_comment(2);
    if (c == '#' && rules_.hash_comments) return line_comment(1);
    if (starts_with(pos_, "//") && rules_.double_slash_comments) return line_comment(2);
    if (starts_with(pos_, "/*")) return block_comment();
    if (c == '\'') return string(pos_, pos_, rules_.backslash_escapes);
    if (c == '"') {
      if (rules_.double_quoted_strings) return string(pos_, pos_, rules_.backslash_escapes);
      return quoted_identifier();
    }
    if (c == '`') {
      if (rules_.identifier_quote == '`') return quoted_identifier();
      // A quote in other dialects; refused so that it cannot hide text from this check.
      return fail(SqlError::UnexpectedCharacter{"'`'", {}}, pos_);
    }
    if (c == '$') return dollar();
    if (is_name_start(c)) return name_or_prefixed_string();
    if (is_digit(c) || (c == '.' && is_digit(at(pos_ + 1)))) {
      number();
      return {};
    }
    if (c == '?') {
      emit(TokenKind::parameter, pos_, pos_ + 1);
      return {};
    }
    if (c == '@' && rules_.at_parameters) {
      const std::size_t name = at(pos_ + 1) == '@' ? pos_ + 2 : pos_ + 1;
      if (is_name_start(at(name))) {
        emit(TokenKind::parameter, pos_, name_end(name));
        return {};
      }
    }
    symbol();
    return {};
  }

  // A comment from its opener to the end of the line; the line break stays white space.
  Step line_comment(std::size_t opener) {
    std::size_t i = pos_ + opener;
    for (; i < sql_.size() && sql_[i] != '\n'; ++i) {
      // Some warehouses end the comment at a lone carriage return, others at the next line
      // feed only; the text in between would be code for one and comment for the other.
      if (sql_[i] == '\r' && at(i + 1) != '\n') {
        return fail(SqlError::Ambiguous{"carriage return inside a line comment", {}}, i);
      }
    }
    pos_ = i;
    return {};
  }

  Step block_comment() {
    const std::size_t open = pos_;
    std::size_t i = open + 2;
    if (rules_.nested_block_comments) {
      std::size_t depth = 1;
      while (i < sql_.size()) {
        if (starts_with(i, "/*")) {
          ++depth, i += 2;
        } else if (starts_with(i, "*/")) {
          i += 2;
          if (--depth == 0) {
            pos_ = i;
            return {};
          }
        } else {
          ++i;
        }
      }
      return fail(SqlError::Unterminated{"block comment", {}}, open);
    }
    // Where comments do not nest, a '/*' inside one would end a nesting warehouse's comment
    // elsewhere; '/*/' may open a comment or open and close one. Both are refused.
    if (at(i) == '/') return fail(SqlError::Ambiguous{"'/*/'", {}}, open);
    for (; i < sql_.size(); ++i) {
      if (starts_with(i, "*/")) {
        pos_ = i + 2;
        return {};
      }
      if (starts_with(i, "/*")) {
        return fail(SqlError::Ambiguous{"'/*' inside a block comment", {}}, i);
      }
    }
    return fail(SqlError::Unterminated{"block comment", {}}, open);
  }

  // A string literal whose token starts at `begin` (a prefix included) and whose opening quote
  // is at `quote`.
  Step string(std::size_t begin, std::size_t quote, bool backslash) {
    const char q = sql_[quote];
    if (rules_.triple_quoted_strings && at(quote + 1) == q && at(quote + 2) == q) {
      const std::string closer(3, q);
      for (std::size_t i = quote + 3; i < sql_.size();) {
        if (sql_[i] == '\\') {
          i += 2;
        } else if (starts_with(i, closer)) {
          emit(TokenKind::string, begin, i + 3);
          return {};
        } else {
          ++i;
        }
      }
      return fail(SqlError::Unterminated{"string literal", {}}, begin);
    }
    for (std::size_t i = quote + 1; i < sql_.size();) {
      const char c = sql_[i];
      if (backslash && c == '\\') {
        i += 2;
      } else if (c == q) {
        if (rules_.doubled_quote_escape && at(i + 1) == q) {
          i += 2;
        } else {
          emit(TokenKind::string, begin, i + 1);
          return {};
        }
      } else if (rules_.single_line_strings && (c == '\n' || c == '\r')) {
        break;
      } else {
        ++i;
      }
    }
    return fail(SqlError::Unterminated{"string literal", {}}, begin);
  }

  Step quoted_identifier() {
    const std::size_t open = pos_;
    const char q = sql_[open];
    for (std::size_t i = open + 1; i < sql_.size();) {
      const char c = sql_[i];
      if (rules_.backslash_in_quoted_identifiers && c == '\\') {
        i += 2;
      } else if (c == q) {
        if (!rules_.backslash_in_quoted_identifiers && at(i + 1) == q) {
          i += 2;
        } else {
          emit(TokenKind::quoted_identifier, open, i + 1);
          return {};
        }
      } else {
        ++i;
      }
    }
    return fail(SqlError::Unterminated{"quoted identifier", {}}, open);
  }

  // The end of the name characters from `i`. Where names may hold '$', a '$$' still stops the
  // name when '$$' opens a string, so that dollar() can refuse it.
  std::size_t name_end(std::size_t i) const {
    while (i < sql_.size()) {
      const char c = sql_[i];
      if (is_name_char(c)) {
        ++i;
      } else if (c == '$' && rules_.dollar_in_names &&
                 !(rules_.dollar_quoting == DollarQuoting::plain && at(i + 1) == '$')) {
        ++i;
      } else {
        break;
      }
    }
    return i;
  }

  Step name_or_prefixed_string() {
    const char c = sql_[pos_];
    const auto is_quote = [](char q) { return q == '\'' || q == '"'; };
    if (rules_.string_prefixes && is_string_prefix(c)) {
      if (is_quote(at(pos_ + 1))) return string(pos_, pos_ + 1, rules_.backslash_escapes);
      const char second = at(pos_ + 1);
      if (is_string_prefix(second) && (c | 0x20) != (second | 0x20) && is_quote(at(pos_ + 2))) {
        return string(pos_, pos_ + 2, rules_.backslash_escapes);
      }
    }
    if (rules_.escape_string_prefix && (c == 'e' || c == 'E') && at(pos_ + 1) == '\'') {
      return string(pos_, pos_ + 1, true);
    }
    emit(TokenKind::word, pos_, name_end(pos_));
    return {};
  }

  Step dollar() {
    const std::size_t start = pos_;
    if (rules_.dollar_quoting == DollarQuoting::plain && at(start + 1) == '$') {
      // After a name or number, '$$' may belong to the name rather than open a string.
      if (start > 0 && is_name_char(sql_[start - 1])) {
        return fail(SqlError::Ambiguous{"'$$' directly after a name", {}}, start);
      }
      const std::size_t close = sql_.find("$$", start + 2);
      if (close == std::string_view::npos) {
        return fail(SqlError::Unterminated{"dollar-quoted string", {}}, start);
      }
      emit(TokenKind::string, start, close + 2);
      return {};
    }
    if (rules_.dollar_quoting == DollarQuoting::tagged) {
      std::size_t tag_end = start + 1;
      if (is_name_start(at(tag_end))) {
        while (tag_end < sql_.size() && is_name_char(sql_[tag_end])) ++tag_end;
      }
      if (at(tag_end) == '$') {
        const std::string_view delimiter = sql_.substr(start, tag_end + 1 - start);
        const std::size_t close = sql_.find(delimiter, tag_end + 1);
        if (close == std::string_view::npos) {
          return fail(SqlError::Unterminated{"dollar-quoted string", {}}, start);
        }
        emit(TokenKind::string, start, close + delimiter.size());
        return {};
      }
    }
    if (rules_.dollar_quoting != DollarQuoting::none) {
      // $1 takes digits only; $name takes a name (which cannot hold '$' here: a '$' after the
      // name would have made it a tag above, or stops it before '$$').
      std::size_t end = start + 1;
      if (is_digit(at(end))) {
        while (is_digit(at(end))) ++end;
      } else if (is_name_start(at(end))) {
        end = name_end(end);
      }
      if (end > start + 1) {
        emit(TokenKind::parameter, start, end);
        return {};
      }
    }
    symbol();
    return {};
  }

  void number() {
    std::size_t i = pos_;
    if (sql_[i] == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') && is_hex_digit(at(i + 2))) {
      i += 2;
      while (is_hex_digit(at(i))) ++i;
      emit(TokenKind::number, pos_, i);
      return;
    }
    while (is_digit(at(i))) ++i;
    if (at(i) == '.') {
      ++i;
      while (is_digit(at(i))) ++i;
    }
    if (at(i) == 'e' || at(i) == 'E') {
      const std::size_t digits = (at(i + 1) == '+' || at(i + 1) == '-') ? i + 2 : i + 1;
      if (is_digit(at(digits))) {
        i = digits;
        while (is_digit(at(i))) ++i;
      }
    }
    emit(TokenKind::number, pos_, i);
  }

  void symbol() {
    for (const std::string_view op : multi_char_symbols) {
      if (starts_with(pos_, op)) {
        emit(TokenKind::symbol, pos_, pos_ + op.size());
        return;
      }
    }
    emit(TokenKind::symbol, pos_, pos_ + 1);
  }

  std::string_view sql_;
  const DialectRules& rules_;
  std::size_t pos_ = 0;
  std::vector<Token> tokens_;
};

}  // namespace

std::expected<std::vector<Token>, SqlError> tokenize(std::string_view sql,
                                                     const DialectRules& rules) {
  return Lexer(sql, rules).run();
}

}  // namespace vesk::platform::sql
