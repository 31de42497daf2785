/*
 * Runs queued tasks on threads whose shared state sits under one mutex. submit puts a task at the
 * back of the queue, then wakes an idle thread, starts a new one or leaves the task to a busy
 * thread, which looks at the queue again after its current task. A thread that idles out moves its
 * own handle to retired_, since it cannot join itself; a later start, submit or join does that. At
 * shutdown close comes before join, because stopping_ is what makes waiting threads leave run.
 */
#include "platform/task/thread_pool.h"

#include <utility>

#include "platform/os/os_error.h"

namespace vesk::platform::task::detail {

std::expected<void, std::error_code> ThreadPool::start(std::size_t count) {
  join_retired();
  std::lock_guard lock(mu_);
  try {
    // The count is a total that includes threads already there: with 3 in the pool, start(5) adds
    // 2.
    while (threads_.size() < count && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { run(); });
    }
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
  return {};
}

void ThreadPool::submit(std::shared_ptr<TaskCore> task) {
  join_retired();
  std::unique_lock lock(mu_);
  if (stopping_) {
    lock.unlock();
    task->finish_unstarted();
    return;
  }
  queue_.push_back(task);
  if (!idle_.empty()) {
    Idle* next = idle_.back();
    idle_.pop_back();
    next->woken = true;
    next->wake.notify_one();
    return;
  }
  if (threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error& e) {
      if (threads_.empty()) {
        // mu_ has been held since the push, so the back is still this task.
        queue_.pop_back();
        lock.unlock();
        task->finish_unstarted(JoinError{JoinError::Panicked{
            "cannot start a thread for the task: " + os::os_error_text(e.code())}});
        return;
      }
      // The task waits for one of the threads there are.
    }
  }
}

void ThreadPool::close() {
  std::deque<std::shared_ptr<TaskCore>> unstarted;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    unstarted.swap(queue_);
    for (Idle* idle : idle_) idle->wake.notify_one();
  }
  for (auto& task : unstarted) task->finish_unstarted();
}

void ThreadPool::join() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  threads.clear();  // joins
  join_retired();
}

void ThreadPool::join_retired() {
  std::vector<std::jthread> retired;
  {
    std::lock_guard lock(mu_);
    if (retired_.empty()) return;
    retired.swap(retired_);
  }
  retired.clear();  // joins: each has left run() or is about to
}

void ThreadPool::retire_self() {
  const std::thread::id self = std::this_thread::get_id();
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    if (threads_[i].get_id() != self) continue;
    retired_.push_back(std::move(threads_[i]));
    if (i + 1 != threads_.size()) threads_[i] = std::move(threads_.back());
    threads_.pop_back();
    return;
  }
}

void ThreadPool::run() {
  std::unique_lock lock(mu_);
  while (true) {
    if (!queue_.empty()) {
      std::shared_ptr<TaskCore> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task->run();
      // Drops this reference before relocking, so that a task destroyed here does not run its
      // destructor under mu_.
      task.reset();
      lock.lock();
      continue;
    }
    if (stopping_) return;
    Idle me;
    idle_.push_back(&me);
    const auto ready = [&] { return me.woken || stopping_; };
    bool woken = true;
    if (!idle_limit_) {
      me.wake.wait(lock, ready);
    } else if (idle_limit_->spare_limit < idle_limit_->limit) {
      woken = me.wake.wait_for(lock, idle_limit_->spare_limit, ready);
      // idle_ still holds this thread: with a spare of 2, a third idle thread ends now, while the
      // other two wait out the rest of the limit.
      if (!woken && idle_.size() <= idle_limit_->spare) {
        woken = me.wake.wait_for(lock, idle_limit_->limit - idle_limit_->spare_limit, ready);
      }
    } else {
      woken = me.wake.wait_for(lock, idle_limit_->limit, ready);
    }
    // submit takes the entry off before it sets woken. After a timeout or close it is still listed
    // and must go before `me` is destroyed, or idle_ would keep a dangling pointer.
    if (!me.woken) std::erase(idle_, &me);
    if (!woken) {
      // Idle for the limit, and no longer offered tasks: a task that comes next starts another
      // thread when no other is idle.
      retire_self();
      return;
    }
  }
}

}  // namespace vesk::platform::task::detail
