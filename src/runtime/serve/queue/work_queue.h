#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>

namespace vesk::runtime::serve::queue {

// A first-in first-out queue of asset names in which a name stands at most once.
class WorkQueue {
 public:
  // Appends `name` at the back and returns true; returns false, and leaves the queue as it is,
  // when the name is queued already.
  bool enqueue(const std::string& name);
  // Takes the front name off the queue; nullopt when the queue is empty.
  std::optional<std::string> pop_front();

  bool contains(const std::string& name) const { return queued_.contains(name); }
  bool empty() const { return queue_.empty(); }
  std::size_t size() const { return queue_.size(); }
  // The names, front first.
  const std::deque<std::string>& names() const { return queue_; }

 private:
  std::deque<std::string> queue_;
  std::unordered_set<std::string> queued_;  // exactly the names in queue_
};

}  // namespace vesk::runtime::serve::queue
