#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/task/task_state.h"

namespace vesk::platform::task::detail {

// Threads that take tasks from one queue, first in, first out. A pool starts with the threads
// `start` gives it and grows, up to `max_threads`, whenever a task arrives while every thread is
// busy; threads stay until shutdown.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_threads) : max_threads_(max_threads) {}
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool() {
    close();
    join();
  }

  // Starts `count` threads now.
  std::expected<void, std::error_code> start(std::size_t count);

  // Queues `task`. A pool that is shutting down, or that has no thread and cannot start one,
  // finishes the task without running it.
  void submit(std::shared_ptr<TaskCore> task);

  // Starts no further task: finishes every queued one, and every one submitted later, as
  // Cancelled. Running tasks go on.
  void close();
  // Waits for the running tasks and joins every thread. REQUIRES: close() was called.
  void join();

 private:
  void run();

  const std::size_t max_threads_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<TaskCore>> queue_;  // guarded by mu_
  std::size_t idle_ = 0;                         // guarded by mu_: threads waiting for a task
  bool stopping_ = false;                        // guarded by mu_
  std::vector<std::jthread> threads_;            // guarded by mu_; last, joined first
};

}  // namespace vesk::platform::task::detail
