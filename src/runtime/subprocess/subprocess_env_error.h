#pragma once

#include <string>
#include <variant>

namespace vesk::runtime::subprocess {

// The error of building a child process's environment. No variant carries a value of the
// environment: values may hold secrets.
struct SubprocessEnvError {
  // A "${NAME}" reference to a variable that the host process does not have.
  struct UndefinedVariable {
    std::string name;
  };
  // A "${" without a closing "}", or a name between them that is not a valid variable name.
  struct InvalidTemplate {
    // "unclosed '${' template" or "invalid variable name '{}' in ${...} template"
    std::string detail;
  };
  // A key that is not a valid variable name.
  struct InvalidName {
    std::string name;
  };
  // A value holding a NUL character, which no environment entry can carry (the child would see
  // the value cut short).
  struct NulInValue {
    std::string name;  // the key of the entry
  };
  std::variant<UndefinedVariable, InvalidTemplate, InvalidName, NulInValue> variant;

  // "undefined environment variable '{}' referenced in ${...} template",
  // "invalid ${...} template: {}",
  // "invalid environment variable name '{}': must match [A-Za-z_][A-Za-z0-9_]*",
  // "nul byte found in environment variable '{}'"
  std::string to_string() const;
};

}  // namespace vesk::runtime::subprocess
