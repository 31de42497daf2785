/*
 * Builds and prints the export's error values. os() wraps a system error code as Io text, and
 * to_string() visits the variant, so the prefix of the text follows from the alternative held.
 */
#include "runtime/log_export/export_error.h"

#include <fmt/format.h>

#include "platform/os/os_error.h"

namespace vesk::runtime::log_export {

ExportError ExportError::os(const std::error_code& error) {
  return ExportError{Io{platform::os::os_error_text(error)}};
}

std::string ExportError::to_string() const {
  // std::visit needs a matching overload for every alternative, so one added to the variant does
  // not compile until it is rendered here too.
  struct Render {
    std::string operator()(const Sqlite& e) const {
      return fmt::format("sqlite error: {}", e.error.to_string());
    }
    std::string operator()(const Io& e) const { return fmt::format("I/O error: {}", e.message); }
    std::string operator()(const Json& e) const { return fmt::format("JSON error: {}", e.message); }
    std::string operator()(const Log& e) const {
      return fmt::format("log error: {}", e.error.to_string());
    }
    std::string operator()(const UnknownTable& e) const {
      return fmt::format("unknown table: {}", e.name);
    }
    std::string operator()(const Connection& e) const {
      return fmt::format("connection error: {}", e.error.to_string());
    }
    std::string operator()(const Stopped&) const { return "export stopped before it finished"; }
  };
  return std::visit(Render{}, variant);
}

}  // namespace vesk::runtime::log_export
