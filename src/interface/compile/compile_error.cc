/*
 * Renders whichever alternative is held through one generic visitor, which requires each
 * alternative to have an `error` member with `to_string()`.
 */
#include "interface/compile/compile_error.h"

namespace vesk::interface::compile {

std::string CompileCommandError::to_string() const {
  return std::visit([](const auto& e) { return e.error.to_string(); }, variant);
}

}  // namespace vesk::interface::compile
