#include "runtime/serve/reconciler/task_context.h"

#include <optional>

#include "runtime/sync/execute_sync_core.h"

namespace vesk::runtime::serve::reconciler {

std::expected<sync::SyncExecutionResult, sync::SyncError> run_sync_stages(
    std::string_view asset_name, const kind::SyncSpec& spec,
    const duration::Duration& default_timeout, const sync::command::StageControl& control) {
  return sync::execute_sync_core(asset_name, spec, std::nullopt, default_timeout, control);
}

}  // namespace vesk::runtime::serve::reconciler
