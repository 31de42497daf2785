#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/task/runtime.h"
#include "platform/task/task_error.h"
#include "platform/task/task_state.h"
#include "platform/task/wakeup.h"

namespace vesk::platform::task {

// A set of tasks of one result type whose results are taken in the order they finish. Dropping
// the set aborts the tasks still in it (they finish as their work allows, on their runtime).
template <typename T>
class TaskSet {
 public:
  using Outcome = std::expected<T, JoinError>;

  // `wakeup`, when given, is rung whenever a task of the set finishes; it must outlive the set.
  explicit TaskSet(Wakeup* wakeup = nullptr) : shared_(std::make_shared<Shared>()) {
    shared_->wakeup = wakeup;
  }
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() {
    abort_all();
    std::lock_guard lock(shared_->mu);
    shared_->wakeup = nullptr;
  }

  template <typename F>
  void spawn(Runtime& runtime, F&& work) {
    add(runtime, runtime.workers_, std::forward<F>(work), {});
  }
  template <typename F>
  void spawn_blocking(Runtime& runtime, F&& work) {
    add(runtime, runtime.blocking_, std::forward<F>(work), {});
  }

  // As spawn and spawn_blocking, but a task whose work throws, or that cannot be started (no
  // thread could be started for it), yields what `on_failure` makes of its JoinError instead of
  // the error, so that a caller who tells its tasks apart by their values learns which one failed.
  // A cancelled task still yields Cancelled. `on_failure` may run under the task's lock, on
  // whichever thread finishes the task: it must neither block nor throw.
  template <typename F, typename G>
  void spawn(Runtime& runtime, F&& work, G&& on_failure) {
    add(runtime, runtime.workers_, std::forward<F>(work), std::forward<G>(on_failure));
  }
  template <typename F, typename G>
  void spawn_blocking(Runtime& runtime, F&& work, G&& on_failure) {
    add(runtime, runtime.blocking_, std::forward<F>(work), std::forward<G>(on_failure));
  }

  // Runs `work` on the calling thread now and adds it to the set as a task that has already
  // finished: its outcome (or what `on_failure` makes of an exception, as for spawn) is taken by
  // the joins like any other task's, and the set's wakeup is rung. For work with nothing to wait
  // for, which would cost more in handing it to a thread and back than in doing it. Its stop
  // token is never stopped.
  template <typename F, typename G>
  void run_here(F&& work, G&& on_failure) {
    add_state(std::forward<F>(work), std::forward<G>(on_failure))->run();
  }

  // The outcome of the next task to finish, waiting for one; nullopt when the set is empty.
  std::optional<Outcome> join_next() {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait(lock,
                     [this] { return !shared_->finished.empty() || shared_->running.empty(); });
    return take_finished(lock);
  }

  // The outcome of a task that has already finished, if there is one.
  std::optional<Outcome> try_join_next() {
    std::unique_lock lock(shared_->mu);
    return take_finished(lock);
  }

  // Aborts every task still running; each then finishes as Cancelled (unless it had finished).
  void abort_all() {
    std::vector<std::shared_ptr<State>> running;
    {
      std::lock_guard lock(shared_->mu);
      running = shared_->running;
    }
    for (auto& task : running) task->abort();
  }

  // Tasks not yet taken by a join, finished or not.
  std::size_t size() const {
    std::lock_guard lock(shared_->mu);
    return shared_->running.size() + shared_->finished.size();
  }
  bool empty() const { return size() == 0; }

 private:
  using State = detail::TaskState<T>;
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::shared_ptr<State>> running;  // guarded by mu
    std::deque<std::shared_ptr<State>> finished;  // guarded by mu: in the order they finished
    Wakeup* wakeup = nullptr;                     // guarded by mu; not owned
  };

  template <typename F>
  void add(Runtime& runtime, detail::ThreadPool& pool, F&& work,
           typename State::Recover on_failure) {
    runtime.enqueue(pool, add_state(std::forward<F>(work), std::move(on_failure)));
  }

  // A task of `work` among the running ones, that moves to the finished ones when it ends; not
  // started.
  template <typename F>
  std::shared_ptr<State> add_state(F&& work, typename State::Recover on_failure) {
    static_assert(std::is_same_v<detail::work_result_t<F>, T>, "work must return the set's type");
    auto state = std::make_shared<State>(detail::with_stop_token(std::forward<F>(work)));
    state->set_recover(std::move(on_failure));
    std::weak_ptr<Shared> weak = shared_;
    State* raw = state.get();
    state->set_on_finish([weak, raw] {
      auto shared = weak.lock();
      if (!shared) return;  // the set is gone; nobody wants the outcome
      {
        std::lock_guard lock(shared->mu);
        auto& running = shared->running;
        auto it = std::find_if(running.begin(), running.end(),
                               [raw](const auto& task) { return task.get() == raw; });
        if (it == running.end()) return;
        shared->finished.push_back(std::move(*it));
        running.erase(it);
        if (shared->wakeup != nullptr) shared->wakeup->notify();
      }
      shared->cv.notify_all();
    });
    {
      std::lock_guard lock(shared_->mu);
      shared_->running.push_back(state);
    }
    return state;
  }

  std::optional<Outcome> take_finished(std::unique_lock<std::mutex>& lock) {
    if (shared_->finished.empty()) return std::nullopt;
    std::shared_ptr<State> task = std::move(shared_->finished.front());
    shared_->finished.pop_front();
    lock.unlock();
    return task->take_result();
  }

  // Shared with the completion callbacks of its tasks, which may run after the set is gone.
  std::shared_ptr<Shared> shared_;
};

}  // namespace vesk::platform::task
