/*
 * Keeps rings as a single flag, so several notify calls before a wait are used up by one
 * successful wait.
 */
#include "platform/task/wakeup.h"

namespace vesk::platform::task {

void Wakeup::notify() {
  {
    std::lock_guard lock(mu_);
    notified_ = true;
  }
  cv_.notify_all();
}

bool Wakeup::wait(std::stop_token stop) {
  std::unique_lock lock(mu_);
  if (!cv_.wait(lock, stop, [this] { return notified_; })) return false;
  notified_ = false;
  return true;
}

}  // namespace vesk::platform::task
