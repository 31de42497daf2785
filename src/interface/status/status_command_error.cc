/*
 * Gives either error's text through one generic visitor, which needs every alternative to name its
 * member `error`.
 */
#include "interface/status/status_command_error.h"

namespace vesk::interface::status {

std::string StatusCommandError::to_string() const {
  return std::visit([](const auto& e) { return e.error.to_string(); }, variant);
}

}  // namespace vesk::interface::status
