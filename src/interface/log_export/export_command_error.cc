/*
 * Asks whichever error the variant holds for its text, so every alternative needs a to_string().
 */
#include "interface/log_export/export_command_error.h"

namespace vesk::interface::log_export {

std::string ExportCommandError::to_string() const {
  return std::visit([](const auto& error) { return error.to_string(); }, variant);
}

}  // namespace vesk::interface::log_export
