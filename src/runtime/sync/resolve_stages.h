#pragma once

#include <optional>
#include <span>
#include <vector>

#include "runtime/kind/sync_spec.h"
#include "runtime/sync/stage.h"

namespace vesk::runtime::sync {

// The stages `spec` defines, in execution order: Pre when it has a pre step, Run, then Post when
// it has a post step.
std::vector<Stage> resolve_stages(const kind::SyncSpec& spec);

// The stages of resolve_stages that a stage filter keeps, in the spec's order. Without a filter,
// all of them. With one, those listed: the filter's own order and repetitions do not matter, and
// a listed stage the spec does not define is ignored, so the result may be empty.
std::vector<Stage> select_stages(const kind::SyncSpec& spec,
                                 const std::optional<std::vector<Stage>>& filter);

// The step that runs `stage`, or null when the spec has none for it.
const kind::SyncStep* step_for(const kind::SyncSpec& spec, Stage stage);

}  // namespace vesk::runtime::sync
