#include "runtime/compile/dbt/origin_stage.h"

#include <fmt/format.h>

#include <variant>

namespace vesk::runtime::compile::dbt {

std::expected<void, CompileError> expand_dbt_origins(std::vector<kind::VeskKind>& documents) {
  for (const kind::VeskKind& document : documents) {
    if (!std::holds_alternative<kind::VeskKind::Origin>(document.variant)) continue;
    return std::unexpected(CompileError{CompileError::OriginExpansion{fmt::format(
        "Origin '{}' cannot be expanded: this build does not run dbt Origins", document.name())}});
  }
  return {};
}

}  // namespace vesk::runtime::compile::dbt
