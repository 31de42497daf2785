#include "runtime/compile/dbt/origin_stage.h"

#include "runtime/kind/origin/dbt/expand_origins.h"

namespace vesk::runtime::compile::dbt {

std::expected<void, CompileError> expand_dbt_origins(std::vector<kind::VeskKind>& documents) {
  return kind::origin::dbt::expand_dbt_origins(documents);
}

}  // namespace vesk::runtime::compile::dbt
