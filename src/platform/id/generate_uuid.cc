#include "platform/id/generate_uuid.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/id/thread_hash.h"

namespace vesk::platform::id {
namespace {

// Writes the low `digits` hex digits of `value` (lower case, zero-padded) at `out`. Serve makes an
// id for every evaluation it logs; a format call per id cost more than the rest of the id.
char* put_hex(char* out, std::uint64_t value, int digits) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = hex_digits[value & 0xf];
    value >>= 4;
  }
  return out + digits;
}

}  // namespace

std::string generate_uuid(const platform::time::Clock& clock) {
  // Process-wide call counter, starting at 0; only ever incremented.
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t clock_value = platform::time::epoch_nanos(clock.now());
  const std::uint64_t count = counter.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t mix = count ^ current_thread_hash() ^ clock_value;
  // 8-4-4-4-12: the clock's low 32 bits, its next 16, '4' and 12 bits of the mix, the variant
  // bits and 14 more, then the mix's low 48.
  std::string id(36, '-');
  char* out = id.data();
  out = put_hex(out, clock_value & 0xffffffffULL, 8) + 1;
  out = put_hex(out, (clock_value >> 32) & 0xffffULL, 4) + 1;
  *out++ = '4';
  out = put_hex(out, mix & 0xfffULL, 3) + 1;
  out = put_hex(out, 0x8000ULL | ((mix >> 12) & 0x3fffULL), 4) + 1;
  put_hex(out, mix & 0xffffffffffffULL, 12);
  return id;
}

}  // namespace vesk::platform::id
