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
// Origins. A project without Origins is left unchanged, and nothing is run.
//
// This build does not run dbt: a project with an Origin fails with OriginExpansion, "origin
// expansion failed: Origin '{}' cannot be expanded: this build does not run dbt Origins", naming
// the first Origin, rather than compiling without the Origin's assets.
std::expected<void, CompileError> expand_dbt_origins(std::vector<kind::VeskKind>& documents);

}  // namespace vesk::runtime::compile::dbt
