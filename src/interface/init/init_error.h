#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "runtime/log/log_error.h"

namespace vesk::interface::init {

// The error of the workspace initialisation and of the starter resource files.
struct InitError {
  // A file or directory operation failed: "{strerror} (os error {errno})", or the cause's text.
  struct Io {
    std::string message;  // "I/O error: {}"
  };
  // The log database could not be opened or given its tables.
  struct Log {
    runtime::log::LogError error;  // "log error: {}"
  };
  // An entry's project directory holds no "dbt_project.yml" that can be looked at.
  struct DbtProjectNotFound {
    std::string project_dir;  // "dbt_project.yml not found in {}", the directory as given
  };
  // "dbt_project.yml" is not one YAML document.
  struct DbtProjectParse {
    std::string message;  // "failed to parse dbt_project.yml: {}", the YAML reader's message
  };

  std::variant<Io, Log, DbtProjectNotFound, DbtProjectParse> variant;

  // An Io error for an operating-system failure.
  static InitError os(const std::error_code& error);

  std::string to_string() const;
};

}  // namespace vesk::interface::init
