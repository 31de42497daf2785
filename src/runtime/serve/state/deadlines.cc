/*
 * Keeps two views of the same deadlines in step: a map from name to time, and a set of time and
 * name pairs whose first element is the earliest. Each change updates both, and the time held in
 * the map locates the pair in the set.
 */
#include "runtime/serve/state/deadlines.h"

namespace vesk::runtime::serve::state {

using platform::time::MonoTime;

void Deadlines::set(const std::string& name, MonoTime at) {
  const auto [it, inserted] = by_name_.try_emplace(name, at);
  if (!inserted) {
    // The map still holds the old time here, and the old pair can only be found with it, so this
    // comes before the overwrite.
    by_time_.erase({it->second, name});
    it->second = at;
  }
  by_time_.emplace(at, name);
}

void Deadlines::erase(const std::string& name) {
  const auto it = by_name_.find(name);
  if (it == by_name_.end()) return;
  by_time_.erase({it->second, name});
  by_name_.erase(it);
}

std::vector<std::string> Deadlines::take_due(MonoTime now) {
  std::vector<std::string> due;
  while (!by_time_.empty() && by_time_.begin()->first <= now) {
    auto node = by_time_.extract(by_time_.begin());
    // The map entry goes while the name is intact; the next line moves the string out, which the
    // extracted node permits and a set element does not.
    by_name_.erase(node.value().second);
    due.push_back(std::move(node.value().second));
  }
  return due;
}

std::optional<MonoTime> Deadlines::earliest() const {
  if (by_time_.empty()) return std::nullopt;
  return by_time_.begin()->first;
}

std::optional<MonoTime> Deadlines::deadline(const std::string& name) const {
  const auto it = by_name_.find(name);
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vesk::runtime::serve::state
