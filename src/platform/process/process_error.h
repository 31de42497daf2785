#pragma once

#include <string>
#include <variant>

namespace vesk::platform::process {

// The error of starting, waiting for or signalling a child process. Its text is the bare reason
// ("No such file or directory (os error 2)", "nul byte found in argument 1"): callers put it into
// their own template, which names the program.
struct ProcessError {
  // Refused before anything started: a NUL byte in a text handed to the OS, or an environment
  // variable name that cannot be written as "NAME=value". Never carries an environment value.
  struct InvalidInput {
    std::string detail;
  };
  // The program could not be started (not found, not executable, working directory missing...).
  struct Start {
    int os_error;
  };
  // Waiting for the child or reading its output failed.
  struct Wait {
    int os_error;
  };
  // A signal could not be sent.
  struct Signal {
    int os_error;
  };
  std::variant<InvalidInput, Start, Wait, Signal> variant;

  // "{detail}" for InvalidInput, "{strerror} (os error {errno})" for the others.
  std::string to_string() const;
};

}  // namespace vesk::platform::process
