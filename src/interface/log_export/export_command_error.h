#pragma once

#include <string>
#include <variant>

#include "platform/json/json_error.h"
#include "runtime/config/config_error.h"
#include "runtime/log_export/export_error.h"

namespace vesk::interface::log_export {

// The error of an export command: the project file did not load, the export failed, or its
// answer did not write as JSON. Each shows its own text unchanged.
struct ExportCommandError {
  std::variant<runtime::config::ConfigError, runtime::log_export::ExportError,
               platform::json::Error>
      variant;

  std::string to_string() const;
};

}  // namespace vesk::interface::log_export
