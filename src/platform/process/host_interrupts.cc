#include "platform/process/host_interrupts.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace vesk::platform::process {
namespace {

std::atomic<std::uint64_t>& interrupts_announced() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

// The source whose tokens the next interrupt stops; each interrupt stops it and puts a fresh one
// in its place, so a token taken after an interrupt waits for the one after it. Process-wide for
// the reason the count is; written only by announce_host_interrupt.
struct NextInterrupt {
  std::mutex mu;
  std::stop_source source;  // guarded by mu
};

NextInterrupt& next_interrupt() {
  // Never destroyed: work on a runtime's threads may still take a token while the process exits.
  static NextInterrupt& next = *std::make_unique<NextInterrupt>().release();
  return next;
}

}  // namespace

void announce_host_interrupt() {
  interrupts_announced().fetch_add(1, std::memory_order_relaxed);
  NextInterrupt& next = next_interrupt();
  std::stop_source due;
  {
    const std::lock_guard lock(next.mu);
    due = std::exchange(next.source, std::stop_source());
  }
  // Outside the lock: the stop runs the callbacks of every waiting piece of work.
  due.request_stop();
}

std::stop_token next_host_interrupt() {
  NextInterrupt& next = next_interrupt();
  const std::lock_guard lock(next.mu);
  return next.source.get_token();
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
