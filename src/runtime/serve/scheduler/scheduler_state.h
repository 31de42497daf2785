#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/time/monotonic_clock.h"
#include "runtime/duration/duration.h"

namespace vesk::runtime::serve::scheduler {

// The timers of the assets evaluated at an interval: when each is next due. Single-owner: the
// controller that owns it calls it from one thread. The clock is borrowed and must outlive the
// scheduler.
class SchedulerState {
 public:
  explicit SchedulerState(const platform::time::MonotonicClock& clock) : clock_(clock) {}
  // A copy's timers would point into the original's order. Moving keeps the nodes, and with them
  // the positions.
  SchedulerState(const SchedulerState&) = delete;
  SchedulerState& operator=(const SchedulerState&) = delete;
  SchedulerState(SchedulerState&&) = default;

  // Makes `name` due one `interval` from now, replacing any timer it had. An interval too long
  // for the clock gives a due time far ahead, never one in the past.
  void register_asset(const std::string& name, const duration::Duration& interval);
  // Makes `name` due one of its intervals from now; nothing for a name without a timer.
  void reschedule(const std::string& name);

  // The earliest due time and its asset; nullopt when no asset has a timer. Among equal due
  // times the smallest name comes first. O(1).
  std::optional<std::pair<platform::time::MonoTime, std::string>> earliest() const;

  // When `name` is next due; nullopt for a name without a timer.
  std::optional<platform::time::MonoTime> next_due(const std::string& name) const;
  std::optional<std::chrono::nanoseconds> interval(const std::string& name) const;
  std::size_t size() const { return timers_.size(); }

 private:
  using ByDue = std::set<std::pair<platform::time::MonoTime, std::string>>;
  struct Timer {
    std::chrono::nanoseconds interval;
    ByDue::iterator position;  // the timer's entry in by_due_
  };

  static void set_due(ByDue& by_due, Timer& timer, platform::time::MonoTime due);

  const platform::time::MonotonicClock& clock_;
  std::unordered_map<std::string, Timer> timers_;
  // The same (due, name) pairs as timers_, ordered, so the earliest is found at once and a
  // timer moves in O(log n). A timer that moves keeps its node: one evaluation moves it twice,
  // and a fresh node each time would cost an allocation and a copy of the name.
  ByDue by_due_;
};

}  // namespace vesk::runtime::serve::scheduler
