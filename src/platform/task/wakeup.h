#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vesk::platform::task {

// A doorbell for a thread that waits for whichever comes first of several things: task sets and
// watch receivers ring it, and the waiter then looks at each source without blocking. A ring while
// nobody waits is kept until the next wait, so none is lost.
class Wakeup {
 public:
  void notify();

  // Waits for a ring since the last wait returned true. False when `stop` is requested first.
  bool wait(std::stop_token stop = {});

  // As wait, but also false once `deadline` has passed.
  template <typename Clock, typename Duration>
  bool wait_until(std::chrono::time_point<Clock, Duration> deadline, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, stop, deadline, [this] { return notified_; })) return false;
    notified_ = false;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool notified_ = false;  // guarded by mu_
};

}  // namespace vesk::platform::task
