#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "platform/sql/classifier.h"
#include "platform/sql/dialect.h"
#include "platform/sql/sql_error.h"

namespace vesk::platform::sql {

// Brackets nested deeper than this are refused, which bounds the parser's recursion.
inline constexpr std::size_t max_bracket_depth = 1000;

struct Statement {
  StatementKind kind;
  std::string_view text;  // from its first token to its last, without the separator; points
                          // into the parsed text
};

// Splits `sql` into statements by `rules` and classifies each one. Statements
// end at ';' outside strings, quoted identifiers and comments (and at the statement
// chaining operator of `rules`); empty statements (nothing but comments and white space between two
// separators, or before the first or after the last) are dropped, so "SELECT 1;" is one
// statement and a text of comments is none. Fails on the errors of tokenize(), on a closing
// bracket without its opening one, on a bracket still open where its statement ends, on
// brackets nested deeper than max_bracket_depth, and on a WITH list of the wrong shape.
std::expected<std::vector<Statement>, SqlError> parse_statements(std::string_view sql,
                                                                 const DialectRules& rules);

}  // namespace vesk::platform::sql
