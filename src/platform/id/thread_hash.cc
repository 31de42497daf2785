/*
 * Gives each thread a number and a hash of it, both made on the thread's first call and kept in
 * thread_local storage for later ones.
 */
#include "platform/id/thread_hash.h"

#include <fmt/format.h>

#include <atomic>
#include <string>

namespace vesk::platform::id {

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::uint64_t current_thread_number() {
  // Process-wide: hands each thread its number once; only ever incremented.
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order is enough: fetch_add alone makes numbers distinct, and the counter publishes no
  // other data.
  thread_local const std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
  return number;
}

std::uint64_t current_thread_hash() {
  thread_local const std::uint64_t hash =
      fnv1a_64(fmt::format("ThreadId({})", current_thread_number()));
  return hash;
}

}  // namespace vesk::platform::id
