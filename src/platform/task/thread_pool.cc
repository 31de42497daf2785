#include "platform/task/thread_pool.h"

#include <utility>

#include "platform/os/os_error.h"

namespace vesk::platform::task::detail {

std::expected<void, std::error_code> ThreadPool::start(std::size_t count) {
  std::lock_guard lock(mu_);
  try {
    while (threads_.size() < count && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { run(); });
    }
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
  return {};
}

void ThreadPool::submit(std::shared_ptr<TaskCore> task) {
  std::unique_lock lock(mu_);
  if (stopping_) {
    lock.unlock();
    task->finish_unstarted();
    return;
  }
  queue_.push_back(task);
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error& e) {
      if (threads_.empty()) {
        queue_.pop_back();
        lock.unlock();
        task->finish_unstarted(JoinError{JoinError::Panicked{
            "cannot start a thread for the task: " + os::os_error_text(e.code())}});
        return;
      }
      // The task waits for one of the threads there are.
    }
  }
  wake_.notify_one();
}

void ThreadPool::close() {
  std::deque<std::shared_ptr<TaskCore>> unstarted;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    unstarted.swap(queue_);
  }
  wake_.notify_all();
  for (auto& task : unstarted) task->finish_unstarted();
}

void ThreadPool::join() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  threads.clear();  // joins
}

void ThreadPool::run() {
  std::unique_lock lock(mu_);
  while (true) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping
    std::shared_ptr<TaskCore> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task->run();
    task.reset();
    lock.lock();
  }
}

}  // namespace vesk::platform::task::detail
