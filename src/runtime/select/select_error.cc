/*
 * Renders a selection error as one line of text; std::visit picks the overload for the alternative
 * held, so an alternative added without one does not compile.
 */
#include "runtime/select/select_error.h"

#include <fmt/format.h>

namespace vesk::runtime::select {
namespace {

struct Render {
  std::string operator()(const SelectError::NotFound& e) const {
    return fmt::format("asset '{}' not found in graph", e.text);
  }
  std::string operator()(const SelectError::InvalidSelector& e) const {
    return fmt::format("invalid selector: {}", e.message);
  }
};

}  // namespace

std::string SelectError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::select
