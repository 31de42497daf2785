/*
 * Parses the text into statements and lets it through when there is exactly one and it is a query,
 * so the check rests on parsed structure.
 */
#include "runtime/evaluate/require_select_only.h"

#include <string>

#include "platform/sql/parser.h"

namespace vesk::runtime::evaluate {

namespace sql = platform::sql;

std::expected<void, EvaluateError> require_select_only(std::string_view text,
                                                       const sql::DialectRules& rules) {
  auto statements = sql::parse_statements(text, rules);
  if (!statements) {
    return std::unexpected(
        EvaluateError{EvaluateError::NotSelectOnly{statements.error().to_string()}});
  }
  // The size is tested first because front() must not be called on an empty list; "select 1;
  // select 2" gives size 2 and is refused whole.
  if (statements->size() != 1 || statements->front().kind != sql::StatementKind::query) {
    return std::unexpected(EvaluateError{EvaluateError::NotSelectOnly{std::string(text)}});
  }
  return {};
}

}  // namespace vesk::runtime::evaluate
