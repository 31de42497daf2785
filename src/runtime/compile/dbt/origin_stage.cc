/*
 * Runs the dbt expansion on the caller's own vector and rewraps an expansion error as the Dbt
 * alternative of CompileError.
 */
#include "runtime/compile/dbt/origin_stage.h"

#include <utility>

#include "runtime/dbt/expand_origins.h"

namespace vesk::runtime::compile::dbt {

std::expected<void, CompileError> expand_dbt_origins(std::vector<kind::VeskKind>& documents) {
  auto expanded = runtime::dbt::expand_dbt_origins(documents);
  if (!expanded)
    return std::unexpected(CompileError{CompileError::Dbt{std::move(expanded.error())}});
  return {};
}

}  // namespace vesk::runtime::compile::dbt
