#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace vesk::platform::sql {

// A place in a SQL text: both 1-based, the column counted in characters (UTF-8 code points).
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
};

// The position of byte `offset` of `text`; `offset` may be the text's size (its end).
Position position_of(std::string_view text, std::size_t offset);

// Why a SQL text could not be split into statements. The display texts are short and name the
// place, for example "unterminated string literal at line 1, column 8".
struct SqlError {
  struct InvalidUtf8 {
    Position at;
  };
  struct UnexpectedCharacter {
    std::string character;  // as shown: "NUL" or the character in single quotes
    Position at;
  };
  struct Unterminated {
    std::string construct;  // "string literal", "quoted identifier", "block comment", ...
    Position at;            // where it opens
  };
  // A construct that the warehouses of the dialect may read in more than one way, so that the
  // statements they would see cannot be known for certain.
  struct Ambiguous {
    std::string construct;
    Position at;
  };
  struct UnmatchedBracket {
    char bracket;  // the closing bracket without an opening one of its kind
    Position at;
  };
  struct UnclosedBracket {
    char bracket;  // the opening bracket still open at the end of its statement
    Position at;
  };
  struct TooDeep {
    std::size_t limit;
    Position at;
  };
  struct Expected {
    std::string expected;
    std::string found;
    Position at;
  };

  std::variant<InvalidUtf8, UnexpectedCharacter, Unterminated, Ambiguous, UnmatchedBracket,
               UnclosedBracket, TooDeep, Expected>
      variant;

  // "invalid UTF-8 at line {}, column {}", "unexpected character {} at ...", "unterminated {} at
  // ...", "ambiguous {} at ...", "unmatched '{}' at ...", "unclosed '{}' at ...", "brackets nested
  // deeper than {} levels at ...", "expected {} but found {} at ..."
  std::string to_string() const;
};

}  // namespace vesk::platform::sql
