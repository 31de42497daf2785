#pragma once

#include <string_view>

#include "runtime/notify/notifier.h"

namespace vesk::runtime::serve::reconciler {

// Posts NotifyEvent::SyncSkipped through `notifier` (nothing without one) and waits for it: the
// sync of `asset` was given up because every attempt found its lock held. A failure is only
// logged: WARN "notification failed" with the field `error`.
void notify_lock_skipped(notify::Notifier* notifier, std::string_view asset,
                         std::string_view sync_ref);

}  // namespace vesk::runtime::serve::reconciler
