#include "platform/process/host_interrupts.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vesk::platform::process {
namespace {

std::atomic<std::uint64_t>& interrupts_announced() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

// The sources of the tokens that wait for an interrupt, by the number of the interrupt that
// stops them; each announcement stops and drops those its number has reached, so a token taken
// after an interrupt waits for a later one. Process-wide for the reason the count is.
struct DueInterrupts {
  std::mutex mu;
  std::uint64_t announced = 0;                          // guarded by mu
  std::map<std::uint64_t, std::stop_source> by_number;  // guarded by mu
};

DueInterrupts& due_interrupts() {
  // Never destroyed: work on a runtime's threads may still take a token while the process exits.
  static DueInterrupts& due = *std::make_unique<DueInterrupts>().release();
  return due;
}

std::stop_token stopped_token() {
  std::stop_source source;
  source.request_stop();
  return source.get_token();
}

}  // namespace

void announce_host_interrupt() {
  interrupts_announced().fetch_add(1, std::memory_order_relaxed);
  DueInterrupts& due = due_interrupts();
  std::vector<std::stop_source> reached;
  {
    const std::lock_guard lock(due.mu);
    ++due.announced;
    auto end = due.by_number.upper_bound(due.announced);
    for (auto at = due.by_number.begin(); at != end; ++at) reached.push_back(std::move(at->second));
    due.by_number.erase(due.by_number.begin(), end);
  }
  // Outside the lock: the stop runs the callbacks of every waiting piece of work.
  for (std::stop_source& source : reached) source.request_stop();
}

std::stop_token next_host_interrupt() {
  DueInterrupts& due = due_interrupts();
  const std::lock_guard lock(due.mu);
  return due.by_number[due.announced + 1].get_token();
}

std::uint64_t host_interrupts_announced() {
  DueInterrupts& due = due_interrupts();
  const std::lock_guard lock(due.mu);
  return due.announced;
}

std::stop_token host_interrupt_number(std::uint64_t number) {
  DueInterrupts& due = due_interrupts();
  const std::lock_guard lock(due.mu);
  if (number <= due.announced) return stopped_token();
  return due.by_number[number].get_token();
}

std::function<bool()> host_interrupt_watcher() {
  auto seen = std::make_shared<std::uint64_t>(interrupts_announced().load());
  return [seen] {
    const std::uint64_t now = interrupts_announced().load(std::memory_order_relaxed);
    if (now == *seen) return false;
    *seen = now;
    return true;
  };
}

}  // namespace vesk::platform::process
