#pragma once

#include <string>
#include <variant>

#include "runtime/config/config_error.h"
#include "runtime/status/status_error.h"

namespace vesk::interface::status {

// The error of the status command: the project file or the status itself failed.
struct StatusCommandError {
  // "vesk.yaml" of the current directory exists but does not load.
  struct Config {
    runtime::config::ConfigError error;
  };
  struct Status {
    runtime::status::StatusError error;
  };
  std::variant<Config, Status> variant;

  // The ConfigError's or the StatusError's text unchanged.
  std::string to_string() const;
};

}  // namespace vesk::interface::status
