#include "platform/process/host_interrupts.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace vesk::platform::process {
namespace {

std::atomic<std::uint64_t>& interrupts_announced() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

}  // namespace

void announce_host_interrupt() { interrupts_announced().fetch_add(1, std::memory_order_relaxed); }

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
