/*
 * Works out line and column from a byte offset and renders each kind of SqlError as one line of
 * text. Positions are found by scanning from the start of the text, so each call costs time in
 * proportion to the offset.
 */
#include "platform/sql/sql_error.h"

#include <fmt/format.h>

namespace vesk::platform::sql {

Position position_of(std::string_view text, std::size_t offset) {
  Position position{1, 1};
  // An offset past the end counts as the end, so the loop never reads outside the text.
  const std::size_t end = offset < text.size() ? offset : text.size();
  for (std::size_t i = 0; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++position.line;
      position.column = 1;
    } else if ((byte & 0xC0) != 0x80) {  // continuation bytes belong to the character before
      ++position.column;
    }
  }
  return position;
}

namespace {

// One overload for each alternative of the variant: a new alternative without its own overload
// here does not compile in std::visit.
struct Render {
  std::string operator()(const SqlError::InvalidUtf8& e) const {
    return fmt::format("invalid UTF-8 at line {}, column {}", e.at.line, e.at.column);
  }
  std::string operator()(const SqlError::UnexpectedCharacter& e) const {
    // `character` brings its own quotes, so the template adds none, unlike the brackets below.
    return fmt::format("unexpected character {} at line {}, column {}", e.character, e.at.line,
                       e.at.column);
  }
  std::string operator()(const SqlError::Unterminated& e) const {
    return fmt::format("unterminated {} at line {}, column {}", e.construct, e.at.line,
                       e.at.column);
  }
  std::string operator()(const SqlError::Ambiguous& e) const {
    return fmt::format("ambiguous {} at line {}, column {}", e.construct, e.at.line, e.at.column);
  }
  std::string operator()(const SqlError::UnmatchedBracket& e) const {
    return fmt::format("unmatched '{}' at line {}, column {}", e.bracket, e.at.line, e.at.column);
  }
  std::string operator()(const SqlError::UnclosedBracket& e) const {
    return fmt::format("unclosed '{}' at line {}, column {}", e.bracket, e.at.line, e.at.column);
  }
  std::string operator()(const SqlError::TooDeep& e) const {
    return fmt::format("brackets nested deeper than {} levels at line {}, column {}", e.limit,
                       e.at.line, e.at.column);
  }
  std::string operator()(const SqlError::Expected& e) const {
    return fmt::format("expected {} but found {} at line {}, column {}", e.expected, e.found,
                       e.at.line, e.at.column);
  }
};

}  // namespace

std::string SqlError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::platform::sql
