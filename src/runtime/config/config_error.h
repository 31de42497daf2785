#pragma once

#include <string>
#include <variant>

namespace vesk::runtime::config {

// The error of reading the project file.
struct ConfigError {
  // The file exists but could not be read as UTF-8 text: the operating system's
  // "{strerror} (os error {errno})", or the reason the text was refused. Never names the path.
  struct Io {
    std::string message;  // "io error: {}"
  };
  // The text is not one YAML document that reads as a project file: the YAML reader's message.
  struct Yaml {
    std::string message;  // "yaml parse error: {}"
  };

  std::variant<Io, Yaml> variant;

  std::string to_string() const;
};

}  // namespace vesk::runtime::config
