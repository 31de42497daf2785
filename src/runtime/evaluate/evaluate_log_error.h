#pragma once

#include <string>

namespace vesk::runtime::evaluate {

// A failed write of the evaluation log (EvaluateLog), as the log describes it.
struct EvaluateLogError {
  std::string message;  // the log's own error text, such as "sqlite error: database is locked"

  std::string to_string() const { return message; }
};

}  // namespace vesk::runtime::evaluate
