/*
 * Renders whichever alternative is held through the `error` member they share.
 */
#include "runtime/status/status_error.h"

namespace vesk::runtime::status {

std::string StatusError::to_string() const {
  return std::visit([](const auto& e) { return e.error.to_string(); }, variant);
}

}  // namespace vesk::runtime::status
