#pragma once

#include <expected>
#include <vector>

#include "runtime/compile/compile_error.h"
#include "runtime/kind/vesk_kind.h"

namespace vesk::runtime::compile::dbt {

// The dbt stages of a compilation, between loading and the export resources: for every dbt
// Origin among `documents` (the loaded resources, in load order), run "dbt compile", read its
// manifest, append the generated resources after the loaded ones, reject a relation written by
// models of several Origins and redirect generated source assets to the model assets of other
// Origins (runtime::dbt::expand_dbt_origins). A project without Origins is left unchanged,
// and nothing is run. On failure `documents` is left as it was.
std::expected<void, CompileError> expand_dbt_origins(std::vector<kind::VeskKind>& documents);

}  // namespace vesk::runtime::compile::dbt
