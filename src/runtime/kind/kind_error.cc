/*
 * Renders a KindError as text by visiting its variant, with one overload for each alternative.
 */
#include "runtime/kind/kind_error.h"

#include <fmt/format.h>

namespace vesk::runtime::kind {
namespace {

struct Render {
  std::string operator()(const KindError::Yaml& e) const {
    return fmt::format("failed to parse YAML: {}", e.message);
  }
  // For kind Asset and an empty condition name this gives "invalid spec for kind Asset: condition
  // name must not be empty".
  std::string operator()(const KindError::InvalidSpec& e) const {
    return fmt::format("invalid spec for kind {}: {}", e.kind, e.message);
  }
  std::string operator()(const KindError::UnsupportedApiVersion& e) const {
    return fmt::format("unsupported apiVersion '{}': expected '{}'", e.found, e.expected);
  }
};

}  // namespace

std::string KindError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::kind
