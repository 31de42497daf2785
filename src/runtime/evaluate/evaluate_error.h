#pragma once

#include <string>
#include <variant>

namespace vesk::runtime::evaluate {

// The error of condition evaluation.
struct EvaluateError {
  struct NotSelectOnly {
    std::string text;  // the parser's message, or the SQL text itself
  };

  std::variant<NotSelectOnly> variant;

  // "SQL query must be a single SELECT statement (read-only direct access): {}"
  std::string to_string() const;
};

}  // namespace vesk::runtime::evaluate
