#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include "platform/task/task_error.h"
#include "platform/task/task_handle.h"
#include "platform/task/task_state.h"
#include "platform/task/thread_pool.h"

namespace vesk::platform::task {

struct RuntimeOptions {
  std::size_t worker_threads = 0;  // 0: one per CPU
  std::size_t max_blocking_threads = 512;
  // A thread of the pool for blocking calls that found no call for this long ends; the pool
  // starts threads again as calls come.
  std::chrono::nanoseconds blocking_idle_limit = std::chrono::seconds(30);
  // Idle threads of that pool that wait out `blocking_idle_limit`; 0: one per worker thread.
  // Beyond them, a thread idle for `blocking_spare_idle_limit` ends then.
  std::size_t blocking_spare_threads = 0;
  std::chrono::nanoseconds blocking_spare_idle_limit = std::chrono::seconds(1);
};

template <typename T>
class TaskSet;

// A multi-thread runtime: a fixed pool of worker threads for short work, and a pool for blocking
// calls (child processes, HTTP requests, SQLite, sleeps, waiting on other tasks) that starts a
// thread whenever a call arrives while all of its threads are busy, and lets a thread go once it
// has been idle for `blocking_idle_limit`, or for `blocking_spare_idle_limit` while more than
// `blocking_spare_threads` are idle: its threads follow the blocking work that runs now, not the
// largest burst of it so far.
//
// Work is any callable taking a std::stop_token, or nothing, and returning a value (or void). The
// token is stopped when the task is aborted or the runtime is dropped; long work should watch it.
// An exception escaping the work is caught on its thread and reported as JoinError::Panicked.
//
// Dropping the runtime requests a stop of every task, finishes tasks that have not started as
// Cancelled, waits for running ones and joins every thread. It must not be dropped from one of its
// own threads. Nothing it runs is detached: work abandoned by its caller (a dropped handle, a
// wait that gave up) still runs on the runtime's threads, so it must own copies of what it uses.
class Runtime {
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  // Starts the worker threads; fails when the system cannot start them.
  static std::expected<std::unique_ptr<Runtime>, TaskError> build(RuntimeOptions options = {});

  Runtime(PrivateTag, const RuntimeOptions& options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Runs `work` on a worker thread. Work that blocks for long belongs on spawn_blocking: a worker
  // waiting on something that needs a worker can starve the pool.
  template <typename F>
  TaskHandle<detail::work_result_t<F>> spawn(F&& work) {
    return submit(workers_, std::forward<F>(work));
  }

  // Runs `work` on the pool for blocking calls.
  template <typename F>
  TaskHandle<detail::work_result_t<F>> spawn_blocking(F&& work) {
    return submit(blocking_, std::forward<F>(work));
  }

  // Runs `work` on the calling thread and returns its result; the runtime's threads serve the
  // tasks it spawns meanwhile. The token it gets is stopped only when the runtime is dropped.
  template <typename F>
  std::expected<detail::work_result_t<F>, JoinError> block_on(F&& work) {
    return detail::invoke_caught(work, shutdown_.get_token());
  }

 private:
  template <typename T>
  friend class TaskSet;

  template <typename F>
  TaskHandle<detail::work_result_t<F>> submit(detail::ThreadPool& pool, F&& work,
                                              std::function<void()> on_finish = {}) {
    using T = detail::work_result_t<F>;
    auto state =
        std::make_shared<detail::TaskState<T>>(detail::with_stop_token(std::forward<F>(work)));
    state->set_on_finish(std::move(on_finish));
    enqueue(pool, state);
    return TaskHandle<T>(std::move(state));
  }

  // Links the task to the runtime's shutdown and queues it; once the shutdown has begun the task
  // is finished as Cancelled instead.
  void enqueue(detail::ThreadPool& pool, std::shared_ptr<detail::TaskCore> task);

  std::stop_source shutdown_;
  detail::ThreadPool workers_;
  detail::ThreadPool blocking_;
};

}  // namespace vesk::platform::task
