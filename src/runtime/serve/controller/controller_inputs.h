#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/compile/graph/dependency_graph.h"
#include "runtime/serve/controller/compiled_texts.h"
#include "runtime/serve/controller_input.h"
#include "runtime/serve/state/asset_entry.h"

namespace vesk::runtime::serve::controller {

// The entry of asset `name`, from its text in `texts`. Nothing, silently, for a name without a
// text (an asset the selection left out); nothing, with the WARN event "skipping asset" (fields
// `asset`, `error`: the reader's message), for a text that is not a compiled asset. The interval
// is the shortest among the conditions of all onDrift entries that have one (Freshness always
// has one; SQL and Command only when set), the first met winning a tie.
std::optional<state::AssetEntry> parse_asset_entry(const std::string& name,
                                                   const CompiledTexts& texts);

// One input per connected group of `graph` (in the groups' order) that keeps at least one entry,
// with the group's entries in name order and every edge that touches the group. Groups whose
// assets were all left out or fail to parse get no input. `cache_dir` is left unset.
std::vector<ControllerInput> build_controller_inputs(const compile::graph::DependencyGraph& graph,
                                                     const CompiledTexts& texts);

}  // namespace vesk::runtime::serve::controller
