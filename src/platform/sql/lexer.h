#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "platform/sql/dialect.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/token.h"

namespace vesk::platform::sql {

// Splits `sql` into tokens by the rules of `dialect`, dropping comments and white space. The
// tokens point into `sql`. Fails on text that is not UTF-8 or holds a NUL, on an unterminated
// string, quoted identifier or block comment, and on constructs that warehouses of the dialect
// may read in more than one way (refused rather than guessed, so that a string or comment can
// never hide a statement boundary from this check).
std::expected<std::vector<Token>, SqlError> tokenize(std::string_view sql, Dialect dialect);

}  // namespace vesk::platform::sql
