#pragma once

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/time/monotonic_clock.h"

namespace vesk::runtime::serve::state {

// Names with one deadline each, ordered by deadline: the earliest is found at once, and setting,
// removing or taking a deadline costs O(log n).
class Deadlines {
 public:
  // Sets the deadline of `name`, replacing the one it had.
  void set(const std::string& name, platform::time::MonoTime at);
  void erase(const std::string& name);
  // Takes out every name whose deadline is at or before `now`, earliest first.
  std::vector<std::string> take_due(platform::time::MonoTime now);

  std::optional<platform::time::MonoTime> earliest() const;
  std::optional<platform::time::MonoTime> deadline(const std::string& name) const;

 private:
  std::unordered_map<std::string, platform::time::MonoTime> by_name_;
  std::set<std::pair<platform::time::MonoTime, std::string>> by_time_;  // the same pairs
};

}  // namespace vesk::runtime::serve::state
