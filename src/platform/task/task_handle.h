#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/task/task_error.h"
#include "platform/task/task_state.h"

namespace vesk::platform::task {

// The waiting end of one spawned task. Dropping the handle does not stop the task: it runs on,
// owned by its runtime, which stops and joins it when the runtime itself is dropped. Work that
// may be abandoned this way must own copies of everything it touches.
template <typename T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  bool is_finished() const { return state_->is_finished(); }

  // Blocks until the task has finished and returns its value, or Cancelled when it was aborted
  // before it finished, or Panicked when its work threw. Called at most once per task.
  std::expected<T, JoinError> wait() {
    state_->wait_finished();
    return state_->take_result();
  }

  // As wait, but gives up (nullopt) once `stop` is requested, and leaves the task running.
  std::optional<std::expected<T, JoinError>> wait(std::stop_token stop) {
    if (!state_->wait_finished(std::move(stop))) return std::nullopt;
    return state_->take_result();
  }

  // As wait, but gives up at `deadline` (nullopt) and leaves the task running.
  template <typename Clock, typename Duration>
  std::optional<std::expected<T, JoinError>> wait_until(
      std::chrono::time_point<Clock, Duration> deadline) {
    if (!state_->wait_finished_until(deadline)) return std::nullopt;
    return state_->take_result();
  }
  // As wait_until, but also gives up (nullopt) once `stop` is requested.
  template <typename Clock, typename Duration>
  std::optional<std::expected<T, JoinError>> wait_until(
      std::chrono::time_point<Clock, Duration> deadline, std::stop_token stop) {
    if (!state_->wait_finished_until(deadline, std::move(stop))) return std::nullopt;
    return state_->take_result();
  }
  template <typename Rep, typename Period>
  std::optional<std::expected<T, JoinError>> wait_for(std::chrono::duration<Rep, Period> timeout) {
    return wait_until(std::chrono::steady_clock::now() + timeout);
  }

  // Requests a stop through the task's stop token. A task that has not started never runs; one
  // that is running finishes when its work returns, as Cancelled unless it had finished before.
  void abort() { state_->abort(); }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;  // shared with the pool thread that runs it
};

}  // namespace vesk::platform::task
