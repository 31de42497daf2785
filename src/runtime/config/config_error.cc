/*
 * Renders a configuration error as one line of text, with a prefix that tells a read failure from
 * a YAML failure.
 */
#include "runtime/config/config_error.h"

#include <fmt/format.h>

namespace vesk::runtime::config {
namespace {

// std::visit needs an overload for each alternative, so a new error kind does not compile until it
// has one here.
struct Render {
  std::string operator()(const ConfigError::Io& e) const {
    return fmt::format("io error: {}", e.message);
  }
  std::string operator()(const ConfigError::Yaml& e) const {
    return fmt::format("yaml parse error: {}", e.message);
  }
};

}  // namespace

std::string ConfigError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::config
