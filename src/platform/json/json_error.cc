/*
 * Turns an Error into its message. The position is added here for Syntax alone: a Read error
 * formats itself, and a Write error has none.
 */
#include "platform/json/json_error.h"

#include <fmt/format.h>

namespace vesk::platform::json {

std::string Error::to_string() const {
  if (const auto* syntax = std::get_if<Syntax>(&variant)) {
    return fmt::format("{} at line {} column {}", syntax->message, syntax->line, syntax->column);
  }
  if (const auto* read = std::get_if<Read>(&variant)) return read->error.to_string();
  return std::get<Write>(variant).message;
}

}  // namespace vesk::platform::json
