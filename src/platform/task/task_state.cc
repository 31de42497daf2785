#include "platform/task/task_state.h"

namespace vesk::platform::task::detail {

void TaskCore::run() {
  {
    std::lock_guard lock(mu_);
    if (phase_ != Phase::queued) return;  // aborted or cancelled before it got a thread
    phase_ = Phase::running;
  }
  execute(stop_.get_token());
  drop_work();  // on this thread, before anyone is told that the task is done
  finish(std::nullopt);
}

void TaskCore::finish_unstarted(std::optional<JoinError> error) {
  {
    std::lock_guard lock(mu_);
    if (phase_ != Phase::queued) return;
    phase_ = Phase::running;  // claimed: no pool thread will start it now
  }
  drop_work();
  finish(error ? std::move(error) : JoinError{JoinError::Cancelled{}});
}

void TaskCore::abort() {
  {
    std::lock_guard lock(mu_);
    if (phase_ == Phase::finished) return;
    aborted_ = true;
  }
  finish_unstarted();    // does nothing once a pool thread has started it
  stop_.request_stop();  // outside the lock: the work's stop callbacks run here
}

void TaskCore::finish(std::optional<JoinError> error) {
  {
    std::lock_guard lock(mu_);
    if (error) {
      set_error(std::move(*error));
    } else if (aborted_) {
      set_error(JoinError{JoinError::Cancelled{}});
    }
    phase_ = Phase::finished;
  }
  finished_cv_.notify_all();
  if (on_finish_) on_finish_();
}

bool TaskCore::is_finished() const {
  std::lock_guard lock(mu_);
  return phase_ == Phase::finished;
}

void TaskCore::wait_finished() const {
  std::unique_lock lock(mu_);
  finished_cv_.wait(lock, [this] { return phase_ == Phase::finished; });
}

bool TaskCore::wait_finished(std::stop_token stop) const {
  std::unique_lock lock(mu_);
  return finished_cv_.wait(lock, std::move(stop), [this] { return phase_ == Phase::finished; });
}

}  // namespace vesk::platform::task::detail
