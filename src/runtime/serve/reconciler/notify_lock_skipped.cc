#include "runtime/serve/reconciler/notify_lock_skipped.h"

#include <string>

#include "platform/log/logger.h"
#include "runtime/serve/reconciler/task_context.h"

namespace vesk::runtime::serve::reconciler {

void notify_lock_skipped(notify::Notifier* notifier, std::string_view asset,
                         std::string_view sync_ref) {
  if (notifier == nullptr) return;
  const notify::NotifyEvent event{
      notify::NotifyEvent::SyncSkipped{std::string(asset), std::string(sync_ref)}};
  auto sent = notifier->notify(event);
  if (!sent) platform::log::warn(log_target, "notification failed", {{"error", sent.error()}});
}

}  // namespace vesk::runtime::serve::reconciler
