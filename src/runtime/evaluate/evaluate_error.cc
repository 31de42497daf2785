#include "runtime/evaluate/evaluate_error.h"

#include <fmt/format.h>

namespace vesk::runtime::evaluate {
namespace {

struct Render {
  std::string operator()(const EvaluateError::NotSelectOnly& e) const {
    return fmt::format("SQL query must be a single SELECT statement (read-only direct access): {}",
                       e.text);
  }
};

}  // namespace

std::string EvaluateError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::evaluate
