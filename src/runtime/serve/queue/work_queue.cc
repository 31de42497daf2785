/*
 * Pairs a deque for order with a set that refuses duplicates without a scan.
 */
#include "runtime/serve/queue/work_queue.h"

#include <utility>

namespace vesk::runtime::serve::queue {

bool WorkQueue::enqueue(const std::string& name) {
  if (!queued_.insert(name).second) return false;
  queue_.push_back(name);
  return true;
}

std::optional<std::string> WorkQueue::pop_front() {
  if (queue_.empty()) return std::nullopt;
  std::string name = std::move(queue_.front());
  queue_.pop_front();
  // From here the name can be queued again, even while the caller handles it.
  queued_.erase(name);
  return name;
}

}  // namespace vesk::runtime::serve::queue
