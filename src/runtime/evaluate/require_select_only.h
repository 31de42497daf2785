#pragma once

#include <expected>
#include <string_view>

#include "platform/sql/dialect.h"
#include "runtime/evaluate/evaluate_error.h"

namespace vesk::runtime::evaluate {

// Succeeds when `sql` is exactly one query by `rules` (its warehouse's) (a trailing ';' allowed),
// so that an SQL condition can only read. Otherwise fails with `NotSelectOnly`: carrying the
// parser's message when the text cannot be split into statements, and the SQL text itself when it
// holds no statement, more than one, or one that is not a query.
std::expected<void, EvaluateError> require_select_only(std::string_view sql,
                                                       const platform::sql::DialectRules& rules);

}  // namespace vesk::runtime::evaluate
