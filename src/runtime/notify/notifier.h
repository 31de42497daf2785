#pragma once

#include <expected>

#include "runtime/notify/notify_error.h"
#include "runtime/notify/notify_event.h"

namespace vesk::runtime::notify {

// Where serve's notifications go. One instance is shared by every controller and task of a serve
// run, so implementations are safe to call from several threads at once.
class Notifier {
 public:
  virtual ~Notifier() = default;

  // Posts `event`. Blocks the calling thread for the whole exchange (run it on the pool for
  // blocking calls) and retries nothing.
  virtual std::expected<void, NotifyError> notify(const NotifyEvent& event) = 0;
};

}  // namespace vesk::runtime::notify
