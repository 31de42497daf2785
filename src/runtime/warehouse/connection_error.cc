/*
 * Renders a connection error as text by visiting its variant with one overload per alternative.
 */
#include "runtime/warehouse/connection_error.h"

#include <fmt/format.h>

namespace vesk::runtime::warehouse {
namespace {

// std::visit needs an overload for every alternative, so a new one in the variant does not compile
// until it has its text here.
struct Render {
  std::string operator()(const ConnectionError::UnsupportedAdapter& e) const {
    return fmt::format("unsupported adapter type: {}", e.type);
  }
  // For the field "host" this gives "missing required field 'host' in profile output".
  std::string operator()(const ConnectionError::MissingField& e) const {
    return fmt::format("missing required field '{}' in profile output", e.field);
  }
  std::string operator()(const ConnectionError::AuthFailed& e) const {
    return fmt::format("authentication failed: {}", e.detail);
  }
  std::string operator()(const ConnectionError::QueryFailed& e) const {
    return fmt::format("query failed: {}", e.detail);
  }
  std::string operator()(const ConnectionError::Http& e) const {
    return fmt::format("http error: {}", e.detail);
  }
};

}  // namespace

std::string ConnectionError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::warehouse
