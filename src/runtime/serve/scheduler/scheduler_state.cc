#include "runtime/serve/scheduler/scheduler_state.h"

namespace vesk::runtime::serve::scheduler {

using platform::time::MonoTime;

void SchedulerState::set_due(ByDue& by_due, Timer& timer, MonoTime due) {
  auto node = by_due.extract(timer.position);
  node.value().first = due;
  timer.position = by_due.insert(std::move(node)).position;
}

void SchedulerState::register_asset(const std::string& name, const duration::Duration& interval) {
  // Duration::as_nanoseconds saturates, and so does the addition: a due time far ahead.
  const std::chrono::nanoseconds span = interval.as_nanoseconds();
  const MonoTime due = platform::time::saturating_add(clock_.now(), span);
  const auto found = timers_.find(name);
  if (found == timers_.end()) {
    timers_.emplace(name, Timer{span, by_due_.emplace(due, name).first});
    return;
  }
  found->second.interval = span;
  set_due(by_due_, found->second, due);
}

void SchedulerState::reschedule(const std::string& name) {
  const auto it = timers_.find(name);
  if (it == timers_.end()) return;
  set_due(by_due_, it->second, platform::time::saturating_add(clock_.now(), it->second.interval));
}

std::optional<std::pair<MonoTime, std::string>> SchedulerState::earliest() const {
  if (by_due_.empty()) return std::nullopt;
  return *by_due_.begin();
}

std::optional<MonoTime> SchedulerState::next_due(const std::string& name) const {
  const auto it = timers_.find(name);
  if (it == timers_.end()) return std::nullopt;
  return it->second.position->first;
}

std::optional<std::chrono::nanoseconds> SchedulerState::interval(const std::string& name) const {
  const auto it = timers_.find(name);
  if (it == timers_.end()) return std::nullopt;
  return it->second.interval;
}

}  // namespace vesk::runtime::serve::scheduler
