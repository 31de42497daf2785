#include "runtime/serve/reconciler/task_context.h"

#include <optional>
#include <utility>

#include "runtime/sync/execute_sync_core.h"

namespace vesk::runtime::serve::reconciler {

std::expected<sync::SyncExecutionResult, sync::SyncError> run_sync_stages(
    std::string_view asset_name, const kind::SyncSpec& spec,
    const duration::Duration& default_timeout, const sync::command::StageControl& control) {
  return sync::execute_sync_core(asset_name, spec, std::nullopt, default_timeout, control);
}

sync::command::StageControl stage_control(const TaskContext& context, std::stop_token stop) {
  sync::command::StageControl control{.stop = std::move(stop)};
  if (context.terminal_interrupts) {
    control.interrupt_requested = [counter = context.terminal_interrupts,
                                   seen = context.terminal_interrupts->load()]() mutable {
      const std::uint64_t now = counter->load();
      if (now == seen) return false;
      seen = now;
      return true;
    };
  }
  return control;
}

}  // namespace vesk::runtime::serve::reconciler
