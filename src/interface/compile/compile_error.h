#pragma once

#include <string>
#include <variant>

#include "runtime/compile/compile_error.h"
#include "runtime/config/config_error.h"

namespace vesk::interface::compile {

// The error of the compile commands: the project file or the compilation failed.
struct CompileCommandError {
  // The project file named by the call did not load.
  struct Config {
    runtime::config::ConfigError error;
  };
  // Loading or compiling the resources failed.
  struct Compile {
    runtime::compile::CompileError error;
  };
  std::variant<Config, Compile> variant;

  // The ConfigError's or the CompileError's text unchanged.
  std::string to_string() const;
};

}  // namespace vesk::interface::compile
