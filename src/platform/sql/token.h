#pragma once

#include <cstddef>
#include <string_view>

namespace vesk::platform::sql {

enum class TokenKind {
  word,               // an unquoted name or keyword
  quoted_identifier,  // "name" or `name`, quotes included
  string,             // any string literal, prefix and quotes included
  number,
  parameter,  // ?, $1, $name, @name, @@name
  symbol,     // an operator or punctuation: ( ) [ ] { } , ; . :: ->> and the like
};

// One token of a SQL text. Comments and white space make no tokens.
struct Token {
  TokenKind kind;
  std::string_view text;  // points into the lexed text, which must outlive the token
  std::size_t offset;     // byte offset of `text` in the lexed text
};

}  // namespace vesk::platform::sql
