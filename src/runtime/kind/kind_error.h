#pragma once

#include <string>
#include <variant>

namespace vesk::runtime::kind {

// The error of reading and validating resource documents.
struct KindError {
  // The document could not be read: broken YAML, or a record that does not fit its type.
  struct Yaml {
    std::string message;  // the reader's message
  };
  // A document was read but breaks a rule of its kind.
  struct InvalidSpec {
    std::string kind;  // the kind word, such as "Asset"
    std::string message;
  };
  struct UnsupportedApiVersion {
    std::string found;
    std::string expected;
  };
  std::variant<Yaml, InvalidSpec, UnsupportedApiVersion> variant;

  // "failed to parse YAML: {}", "invalid spec for kind {}: {}",
  // "unsupported apiVersion '{}': expected '{}'"
  std::string to_string() const;
};

}  // namespace vesk::runtime::kind
