#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "platform/sql/dialect.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/token.h"

namespace vesk::platform::sql {

// Splits `sql` into tokens by `rules`, dropping comments and white space. The
// tokens point into `sql`. Fails on text that is not UTF-8 or holds a NUL, on an unterminated
// string, quoted identifier or block comment, and on constructs that warehouses of these rules
// may read in more than one way (refused rather than guessed, so that a string or comment can
// never hide a statement boundary from this check).
std::expected<std::vector<Token>, SqlError> tokenize(std::string_view sql,
                                                     const DialectRules& rules);

}  // namespace vesk::platform::sql
