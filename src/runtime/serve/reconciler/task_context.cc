#include "runtime/serve/reconciler/task_context.h"

#include <utility>

namespace vesk::runtime::serve::reconciler {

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
