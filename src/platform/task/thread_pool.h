#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/task/task_state.h"

namespace vesk::platform::task::detail {

// When idle threads of a pool end: after `limit`, or after `spare_limit` while more than `spare`
// threads are idle, so that what a burst started does not outlast it by much.
struct IdleThreads {
  std::chrono::nanoseconds limit;
  std::size_t spare = SIZE_MAX;
  std::chrono::nanoseconds spare_limit = limit;
};

// Threads that take tasks from one queue, first in, first out. A pool starts with the threads
// `start` gives it and grows, up to `max_threads`, whenever a task arrives while every thread is
// busy. A task goes to the thread that became idle last, so that under a light load the same few
// threads do the work and the others stay idle. Without `idle` threads stay until shutdown; with
// it, a thread that found no task for as long as it says ends, so that the pool shrinks back to
// what the work needs once a burst of it is over.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_threads, std::optional<IdleThreads> idle = std::nullopt)
      : max_threads_(max_threads), idle_limit_(idle) {
    // Room for every thread up front: a thread that goes idle allocates nothing, so a thread
    // that never runs a task never makes a heap arena of its own.
    idle_.reserve(max_threads_);
  }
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
  // Moves the calling thread's own handle from threads_ to retired_. REQUIRES: mu_ held.
  void retire_self();
  // Joins the threads that retired so far. REQUIRES: mu_ not held.
  void join_retired();

  const std::size_t max_threads_;
  const std::optional<IdleThreads> idle_limit_;
  // A thread waiting for a task, woken on its own.
  struct Idle {
    std::condition_variable wake;
    bool woken = false;  // guarded by mu_: handed a task (taken off idle_)
  };

  std::mutex mu_;
  std::deque<std::shared_ptr<TaskCore>> queue_;  // guarded by mu_
  std::vector<Idle*> idle_;                      // guarded by mu_: the last to become idle last
  bool stopping_ = false;                        // guarded by mu_
  std::vector<std::jthread> retired_;            // guarded by mu_: ended or ending, to join
  std::vector<std::jthread> threads_;            // guarded by mu_; last, joined first
};

}  // namespace vesk::platform::task::detail
