/*
 * Renders a LogError as one line of text, a fixed prefix for the failing area followed by the
 * detail held in the variant.
 */
#include "runtime/log/log_error.h"

#include <fmt/format.h>

namespace vesk::runtime::log {

std::string LogError::to_string() const {
  // One overload per alternative and no catch-all, so an alternative added to the variant does not
  // compile until it has a text here.
  struct Render {
    std::string operator()(const Sqlite& e) const {
      return fmt::format("sqlite error: {}", e.error.to_string());
    }
    std::string operator()(const Io& e) const { return fmt::format("I/O error: {}", e.message); }
    std::string operator()(const InvalidTimestamp& e) const {
      return fmt::format("invalid timestamp format: {}", e.text);
    }
    std::string operator()(const InvalidAssetName& e) const {
      return fmt::format("invalid asset name: {}", e.name);
    }
  };
  return std::visit(Render{}, variant);
}

}  // namespace vesk::runtime::log
