#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/log/log_store.h"

namespace vesk::runtime::sync {

// Records that the sync `execution_id` belongs with the evaluation `evaluation_id`: one row of
// `sync_evaluations` (LogStore::link_evaluation). Does nothing unless both the store and
// the evaluation id are given. A failure (the pair already stored, a locked database) is only
// logged: warning "failed to link evaluation to execution" with the LogError as "error". An
// execution may be linked to several evaluations: the one that led to it and the re-evaluation.
void link_evaluation(log::LogStore* log_store, std::string_view execution_id,
                     const std::optional<std::string>& evaluation_id);

}  // namespace vesk::runtime::sync
