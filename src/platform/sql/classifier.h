#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "platform/sql/dialect.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/token.h"

namespace vesk::platform::sql {

enum class StatementKind {
  query,  // reads only: SELECT, WITH ... query, a query in parentheses, set operations, ...
  other,  // anything else: DDL, DML, WITH ... INSERT, EXPLAIN, CALL, SET, unknown words
};

// Classifies one statement from its leading keywords, the list of a WITH clause and the body
// after it. `tokens` are the statement's tokens from tokenize() over `sql`: not empty, holding
// no statement separator, with every bracket matched. A query that holds INTO or a
// parenthesised data-changing statement anywhere is `other`. Fails with `Expected` on a WITH
// clause whose shape is wrong.
std::expected<StatementKind, SqlError> classify_statement(std::span<const Token> tokens,
                                                          std::string_view sql,
                                                          const DialectRules& rules);

}  // namespace vesk::platform::sql
