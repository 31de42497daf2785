/*
 * Renders an InspectError as a fixed prefix for its alternative followed by the detail it holds,
 * and builds the Io alternative from a system error code.
 */
#include "runtime/inspect/inspect_error.h"

#include <fmt/format.h>

#include "platform/os/os_error.h"

namespace vesk::runtime::inspect {
namespace {

struct Render {
  std::string operator()(const InspectError::Io& e) const {
    return fmt::format("I/O error: {}", e.message);
  }
  std::string operator()(const InspectError::Json& e) const {
    return fmt::format("JSON serialization error: {}", e.message);
  }
  std::string operator()(const InspectError::InvalidAssetName& e) const {
    return fmt::format("invalid asset name for path: {}", e.name);
  }
  std::string operator()(const InspectError::ConnectionFailed& e) const {
    return fmt::format("connection error: {}", e.message);
  }
  std::string operator()(const InspectError::InvalidTimestamp& e) const {
    return fmt::format("invalid timestamp: {}", e.message);
  }
};

}  // namespace

InspectError InspectError::os(const std::error_code& error) {
  // The code is turned into text here and not kept, so a caller that must tell one system error
  // from another has to look at `error` before converting it.
  return InspectError{Io{platform::os::os_error_text(error)}};
}

std::string InspectError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::inspect
