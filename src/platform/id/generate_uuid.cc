#include "platform/id/generate_uuid.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>

#include "platform/id/thread_hash.h"

namespace vesk::platform::id {

std::string generate_uuid(const platform::time::Clock& clock) {
  // Process-wide call counter, starting at 0; only ever incremented.
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t clock_value = platform::time::epoch_nanos(clock.now());
  const std::uint64_t count = counter.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t mix = count ^ current_thread_hash() ^ clock_value;
  return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", clock_value & 0xffffffffULL,
                     (clock_value >> 32) & 0xffffULL, mix & 0xfffULL,
                     0x8000ULL | ((mix >> 12) & 0x3fffULL), mix & 0xffffffffffffULL);
}

}  // namespace vesk::platform::id
