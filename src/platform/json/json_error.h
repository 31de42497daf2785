#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/yaml/error.h"

namespace vesk::platform::json {

// The error of reading or writing JSON. Positions are 1-based; a message never quotes the text
// it failed on.
struct Error {
  // The JSON syntax was broken: "{} at line {} column {}".
  struct Syntax {
    std::string message;
    std::uint32_t line;
    std::uint32_t column;
  };
  // A record message or a limit of the document tree, already positioned: "missing field `name`
  // at line 1 column 20".
  struct Read {
    yaml::Error error;
  };
  // A value could not be written (text that is not UTF-8).
  struct Write {
    std::string message;
  };
  std::variant<Syntax, Read, Write> variant;
  std::string to_string() const;
};

}  // namespace vesk::platform::json
