#pragma once

// The shared state of one task: between the thread that runs it and whoever waits for it. Used by
// the task layer's own types; other code goes through Runtime, TaskHandle and TaskSet.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/task/task_error.h"

namespace vesk::platform::task::detail {

// What a piece of work returns, whether it takes a std::stop_token or nothing.
template <typename F>
struct WorkResult {
  using type = std::invoke_result_t<std::decay_t<F>&>;
};
template <typename F>
requires std::is_invocable_v < std::decay_t<F>
&, std::stop_token > struct WorkResult<F> {
  using type = std::invoke_result_t<std::decay_t<F>&, std::stop_token>;
};
template <typename F>
using work_result_t = typename WorkResult<F>::type;

// Runs `work`, turning an escaping exception into JoinError::Panicked.
template <typename F>
auto invoke_caught(F& work, std::stop_token stop) -> std::expected<work_result_t<F>, JoinError> {
  using T = work_result_t<F>;
  auto call = [&]() -> decltype(auto) {
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
      return work(std::move(stop));
    } else {
      return work();
    }
  };
  try {
    if constexpr (std::is_void_v<T>) {
      call();
      return {};
    } else {
      return call();
    }
  } catch (const std::exception& e) {
    return std::unexpected(JoinError{JoinError::Panicked{e.what()}});
  } catch (...) {
    return std::unexpected(JoinError{JoinError::Panicked{""}});  // nothing to say what it was
  }
}

class TaskCore {
 public:
  TaskCore() = default;
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;
  virtual ~TaskCore() = default;

  // Before submission: called once when the task finishes, on the finishing thread, with no lock
  // of the task held.
  void set_on_finish(std::function<void()> on_finish) { on_finish_ = std::move(on_finish); }
  // Before submission: a stop request on `outer` (the runtime's shutdown) is passed on to the task.
  void link_stop(std::stop_token outer) { link_.emplace(std::move(outer), StopRelay{stop_}); }

  // Runs the work on the calling pool thread, unless the task was aborted first.
  void run();
  // Finishes a task that never started: with Cancelled, or with `error` when given.
  void finish_unstarted(std::optional<JoinError> error = std::nullopt);
  // Requests a stop. A task that has not started never runs and finishes as Cancelled; a running
  // one sees the request on its stop token and finishes as Cancelled when its work returns.
  void abort();

  bool is_finished() const;
  void wait_finished() const;
  // Waits until the task has finished (true) or `stop` is requested (false).
  bool wait_finished(std::stop_token stop) const;
  template <typename Clock, typename Duration>
  bool wait_finished_until(std::chrono::time_point<Clock, Duration> deadline) const {
    std::unique_lock lock(mu_);
    return finished_cv_.wait_until(lock, deadline, [this] { return phase_ == Phase::finished; });
  }
  // As above, but also gives up (false) once `stop` is requested.
  template <typename Clock, typename Duration>
  bool wait_finished_until(std::chrono::time_point<Clock, Duration> deadline,
                           std::stop_token stop) const {
    std::unique_lock lock(mu_);
    return finished_cv_.wait_until(lock, stop, deadline,
                                   [this] { return phase_ == Phase::finished; });
  }

 protected:
  // Runs the work and keeps its outcome; called without the lock, only by `run`.
  virtual void execute(std::stop_token stop) = 0;
  // Replaces the outcome with `error`, or with what the task's recovery makes of it; called with
  // the lock held.
  virtual void set_error(JoinError error) = 0;
  // Destroys the work and what it captured; called without the lock.
  virtual void drop_work() = 0;

  mutable std::mutex mu_;

 private:
  struct StopRelay {
    std::stop_source target;
    void operator()() { target.request_stop(); }
  };
  enum class Phase { queued, running, finished };

  void finish(std::optional<JoinError> error);

  mutable std::condition_variable_any finished_cv_;
  Phase phase_ = Phase::queued;  // guarded by mu_
  bool aborted_ = false;         // guarded by mu_
  std::stop_source stop_;
  std::optional<std::stop_callback<StopRelay>> link_;
  std::function<void()> on_finish_;
};

template <typename T>
class TaskState final : public TaskCore {
 public:
  // Makes a value of the task's type out of the error of a task that panicked or could not be
  // started.
  using Recover = std::move_only_function<T(const JoinError&)>;

  template <typename F>
  explicit TaskState(F&& work) : work_(std::forward<F>(work)) {}

  // Before submission: a task whose work throws, or that cannot be started, finishes with what
  // `recover` makes of its error instead of the error. Cancellation is never recovered.
  void set_recover(Recover recover) { recover_ = std::move(recover); }

  // The outcome, moved out. REQUIRES: the task is finished; called at most once.
  std::expected<T, JoinError> take_result() {
    std::lock_guard lock(mu_);
    return std::move(*result_);
  }

 private:
  void execute(std::stop_token stop) override {
    result_ = invoke_caught(work_, std::move(stop));
    if constexpr (!std::is_void_v<T>) {
      if (!*result_ && recovers(result_->error())) {
        T recovered = recover_(result_->error());
        result_ = std::move(recovered);
      }
    }
  }
  void set_error(JoinError error) override {
    if constexpr (!std::is_void_v<T>) {
      if (recovers(error)) {
        result_ = recover_(error);
        return;
      }
    }
    result_ = std::unexpected(std::move(error));
  }
  void drop_work() override { work_ = nullptr; }

  bool recovers(const JoinError& error) const { return recover_ && !error.is_cancelled(); }

  std::move_only_function<T(std::stop_token)> work_;
  Recover recover_;  // empty unless set before submission; kept when the work is dropped
  std::optional<std::expected<T, JoinError>>
      result_;  // written by the running thread, then under mu_
};

// Wraps work that takes no stop token into one that does.
template <typename F>
auto with_stop_token(F&& work) {
  using T = work_result_t<F>;
  if constexpr (std::is_invocable_v<std::decay_t<F>&, std::stop_token>) {
    return std::move_only_function<T(std::stop_token)>(std::forward<F>(work));
  } else {
    return std::move_only_function<T(std::stop_token)>(
        [work = std::forward<F>(work)](std::stop_token) mutable -> T { return work(); });
  }
}

}  // namespace vesk::platform::task::detail
